import assert from "node:assert/strict";
import { test } from "node:test";

import { parseStrictJson } from "../strict-json.mjs";

const nested = (levels) => "[".repeat(levels) + "1" + "]".repeat(levels);

test("refuses what JSON.parse lets through", () => {
  const cases = [
    ['{"a":1,"a":2}', "duplicate_or_invalid_key"],
    ['{"a":1,"\\u0061":2}', "duplicate_or_invalid_key"],
    ["{1:2}", "duplicate_or_invalid_key"],
    ['{"a":1,}', "duplicate_or_invalid_key"],
    ['{"a":1} x', "invalid_json"],
    ['\ufeff{"a":1}', "invalid_json"],
    ['{"a":\u00a01}', "invalid_json"],
    ['{"a":01}', "invalid_json"],
    ['{"a":tru}', "invalid_json"],
    ['["a\nb"]', "invalid_json"],
    ['["a\\x"]', "invalid_json"],
    ['{"a" 1}', "invalid_json"],
    ["[1,]", "invalid_json"],
    ['"open', "invalid_json"],
    ["{", "invalid_json"],
    ['{"a":1,', "invalid_json"],
    ["", "invalid_json"],
    [nested(13), "translation_too_deep"],
    ['{"a":' + nested(13).slice(1, -1) + "}", "translation_too_deep"],
    ['{"a":' + nested(12).slice(1, -1).replace("1", '{"b":1}') + "}", "translation_too_deep"],
    [`"${"é".repeat(1_500_000)}"`, "translation_too_large"],
  ];
  for (const [text, error] of cases) {
    assert.deepEqual(parseStrictJson(text), { ok: false, error }, text.slice(0, 40));
  }
});

test("accepts standard JSON within the limits", () => {
  assert.equal(parseStrictJson(nested(12)).ok, true);
  assert.equal(parseStrictJson('{"a":' + nested(12).slice(1, -1) + "}").ok, true);
  assert.equal(parseStrictJson('{"a":' + nested(12).slice(1, -1).replace("1", "{}") + "}").ok, true);
  const result = parseStrictJson(' {"b":[true,false,null,-1.5e3,"x\\"y"],\r\n\t"a":{},"é":"\\ud83d\\ude00"} ');
  assert.equal(result.ok, true);
  assert.deepEqual(Object.keys(result.value), ["b", "a", "é"]);
  assert.deepEqual(result.value.b, [true, false, null, -1500, 'x"y']);
  assert.equal(result.value["é"], "😀");
  assert.equal(parseStrictJson(`"${"a".repeat(2_999_998)}"`).ok, true);
});

test("builds objects without inherited members", () => {
  const result = parseStrictJson('{"__proto__":{"polluted":true},"constructor":"x"}');
  assert.equal(result.ok, true);
  assert.equal(Object.getPrototypeOf(result.value), null);
  assert.deepEqual(Object.keys(result.value), ["__proto__", "constructor"]);
  assert.equal(result.value.polluted, undefined);
  assert.equal({}.polluted, undefined);
});
