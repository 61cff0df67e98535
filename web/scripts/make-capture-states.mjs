// Writes src/bridge/captureStates.ts, the page's table of what each
// recording state accepts, from the rows of the core's own state table
// (`kStates` in src/capture/store/capture_states.cpp), with the actions
// of its header and the state words of the record's types. The page asks
// this table instead of comparing state words, so a rule changed in the
// core changes the page with it.
//
//   node scripts/make-capture-states.mjs           write the file
//   node scripts/make-capture-states.mjs --check   fail when the file differs

import { readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import { writeOrCheck } from "./generated-file.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const store = join(web, "..", "src", "capture", "store");
const rowsPath = join(store, "capture_states.cpp");
const actionsPath = join(store, "capture_states.hpp");
const typesPath = join(store, "capture_types.hpp");
const outputPath = join(web, "src", "bridge", "captureStates.ts");

const ROW = /^\{\s*CaptureState::(\w+)\s*,\s*(true|false)\s*,\s*(true|false)\s*,\s*bits\(([\w\s,]*)\)\s*\},?/;

/** The text between `start` and the first `end` after it; fails when either is missing. */
function between(text, start, end, what) {
  const from = text.indexOf(start);
  if (from < 0) throw new Error(`no ${what}: ${start} is missing`);
  const to = text.indexOf(end, from + start.length);
  if (to < 0) throw new Error(`no end of ${what}`);
  return text.slice(from + start.length, to);
}

/** The names of an enum's body, one `name,` a line (comments allowed), up to `stop` if given. */
function enumNames(body, stop) {
  const names = [];
  for (const line of body.split("\n")) {
    const bare = line.replace(/\/\/.*$/, "").trim();
    if (bare === "") continue;
    const name = /^(\w+),$/.exec(bare);
    if (!name) throw new Error(`not an enum entry: ${line.trim()}`);
    if (name[1] === stop) break;
    names.push(name[1]);
  }
  return names;
}

/** The CaptureAction names, in their order, without the closing `count`. */
export function readActions(text) {
  const body = between(text, "enum class CaptureAction : std::uint8_t {", "};", "CaptureAction");
  const actions = enumNames(body, "count");
  if (actions.length === 0) throw new Error("CaptureAction names no action");
  return actions;
}

/** The word of each CaptureState name: the enum and kCaptureStateWords, by position. */
export function readStateWords(text) {
  const names = enumNames(between(text, "enum class CaptureState : std::uint8_t {", "};", "CaptureState"), "unknown");
  const list = between(text, "kCaptureStateWords{", "};", "kCaptureStateWords");
  const words = [...list.matchAll(/"([^"]*)"/g)].map((match) => match[1]);
  if (list.replace(/"[^"]*"|[\s,]/g, "") !== "") throw new Error("kCaptureStateWords holds more than words");
  if (words.length !== names.length) throw new Error("CaptureState and kCaptureStateWords differ in length");
  return new Map(names.map((name, index) => [name, words[index]]));
}

/**
 * The rows of kStates, in order: [{ state, open, uploadState, accepts }],
 * each state by its word.
 * A row may run over several lines; anything in the table that is not a
 * row fails, so no row is ever skipped.
 */
export function readStates(text, actions, words) {
  let rest = between(text, "kStates{{", "}};", "kStates")
    .replace(/\/\/.*$/gm, "")
    .trim();
  const known = new Set(actions);
  const rows = [];
  while (rest !== "") {
    const row = ROW.exec(rest);
    if (!row) throw new Error(`not a row of kStates: ${rest.split("\n")[0]}`);
    const [whole, name, open, uploadState, bits] = row;
    const word = words.get(name);
    if (word === undefined) throw new Error(`kStates: CaptureState::${name} has no word`);
    const accepts = bits
      .split(",")
      .map((action) => action.trim())
      .filter((action) => action !== "");
    for (const action of accepts) {
      if (!known.has(action)) throw new Error(`kStates: ${name} accepts ${action}, which is no CaptureAction`);
    }
    rows.push({ state: word, open: open === "true", uploadState: uploadState === "true", accepts });
    rest = rest.slice(whole.length).trim();
  }
  const states = new Set(rows.map((row) => row.state));
  if (states.size !== rows.length) throw new Error("two rows of kStates name the same state");
  if (rows.length !== words.size) throw new Error("kStates needs one row for every CaptureState");
  return rows;
}

export function render(actions, rows) {
  const words = (list) => `[${list.map((word) => JSON.stringify(word)).join(", ")}]`;
  return [
    `// Made by scripts/make-capture-states.mjs from ${relative(join(web, ".."), rowsPath)}; run`,
    "// `node scripts/make-capture-states.mjs` in web/ after changing the rows.",
    "",
    'import type { RecordingState } from "./types";',
    "",
    "/** The requests whose acceptance depends on a recording's state, by the core's names. */",
    `export type CaptureAction = ${actions.map((action) => JSON.stringify(action)).join(" | ")};`,
    "",
    "interface StateRow {",
    "  /** At most one recording of the store may be open. */",
    "  open: boolean;",
    "  accepts: readonly CaptureAction[];",
    "}",
    "",
    "/** One row per recording state: what the core's state table says of it. */",
    "const STATES: Readonly<Record<RecordingState, StateRow>> = {",
    ...rows.map((row) => `  ${row.state}: { open: ${row.open}, accepts: ${words(row.accepts)} },`),
    "};",
    "",
    "// A word the table does not know (from a file another build wrote) is in",
    "// no row: it is not open and accepts nothing here. (The core still lets",
    "// such a recording be played and its details edited; the page asks the",
    "// table about neither.)",
    "const ROWS: ReadonlyMap<string, StateRow> = new Map(Object.entries(STATES));",
    "",
    "function rowOf(state: string | null | undefined): StateRow | undefined {",
    '  return typeof state === "string" ? ROWS.get(state) : undefined;',
    "}",
    "",
    "/** The core accepts `action` for a recording in `state`. */",
    "export function stateAccepts(state: string | null | undefined, action: CaptureAction): boolean {",
    "  return rowOf(state)?.accepts.includes(action) ?? false;",
    "}",
    "",
    "/** A recording in `state` is open: at most one of the store is. */",
    "export function isOpenState(state: string | null | undefined): boolean {",
    "  return rowOf(state)?.open ?? false;",
    "}",
    "",
  ].join("\n");
}

/** The page's table as the core's files make it now. */
export function makeFile() {
  const actions = readActions(readFileSync(actionsPath, "utf8"));
  const words = readStateWords(readFileSync(typesPath, "utf8"));
  return render(actions, readStates(readFileSync(rowsPath, "utf8"), actions, words));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  await writeOrCheck(web, outputPath, makeFile(), "node scripts/make-capture-states.mjs", "recording state rows");
}
