// The reader of the core's state table takes every row as it is laid out,
// and fails on anything it cannot read rather than leave a row out.

import assert from "node:assert/strict";
import { test } from "node:test";

import { readActions, readStates, readStateWords } from "./make-capture-states.mjs";

const header = `
enum class CaptureAction : std::uint8_t {
  pause,   // capture_pause
  stop,
  remove,  // capture_remove
  // Not an action: how many there are.
  count,
};`;

const types = `
enum class CaptureState : std::uint8_t {
  recording,
  saved_local,
  unknown,
};
inline constexpr std::array<std::string_view, 2> kCaptureStateWords{
    "recording", "saved_local"};`;

const table = (rows) => `constexpr std::array<StateRow, 2> kStates{{\n${rows}\n}};`;

test("reads the actions and the state words", () => {
  assert.deepEqual(readActions(header), ["pause", "stop", "remove"]);
  assert.deepEqual(
    [...readStateWords(types)],
    [
      ["recording", "recording"],
      ["saved_local", "saved_local"],
    ],
  );
});

test("reads each row, one wrapped over two lines included", () => {
  const rows = readStates(
    table(`    {CaptureState::recording, true, false, bits(pause, stop)},
    {CaptureState::saved_local, false, false,
     bits(remove)},`),
    readActions(header),
    readStateWords(types),
  );
  assert.deepEqual(rows, [
    { state: "recording", open: true, uploadState: false, accepts: ["pause", "stop"] },
    { state: "saved_local", open: false, uploadState: false, accepts: ["remove"] },
  ]);
});

const recording = "{CaptureState::recording, true, false, bits(pause)},";
const saved = "{CaptureState::saved_local, false, false, bits(remove)},";
for (const [what, rows, message] of [
  ["a row in another form", `${recording}\n{CaptureState::saved_local, false, false, bit(remove)},`, /not a row/],
  ["an action the header lacks", `${recording}\n{CaptureState::saved_local, false, false, bits(export)},`, /export/],
  ["a state without a word", `${recording}\n{CaptureState::stopped, false, false, bits()},`, /stopped has no word/],
  ["two rows of one state", `${recording}\n${recording}`, /same state/],
  ["a missing row", recording, /one row for every/],
  ["text after the rows", `${recording}\n${saved}\nbits(stop)`, /not a row/],
]) {
  test(`fails on ${what}`, () => {
    assert.throws(() => readStates(table(rows), readActions(header), readStateWords(types)), message);
  });
}
