import assert from "node:assert/strict";
import fs from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { localeTags } from "../locales.mjs";
import { interfaceSources, usedKeys } from "../used-keys.mjs";

const webFolder = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// translate() shows the key itself when the catalog lacks it, so a text
// without its key would reach users untranslated without any error.
test("every text the interface hands to translate is a key of every catalog", () => {
  const keys = usedKeys(interfaceSources(path.join(webFolder, "src"), fs));
  assert.ok(keys.size > 0, "no call of translate was found");
  const missing = [];
  for (const tag of localeTags) {
    const catalog = JSON.parse(fs.readFileSync(path.join(webFolder, "i18n/catalogs", `${tag}.json`), "utf8"));
    for (const [key, places] of keys) {
      // An empty text is what a missing optional label falls back to.
      if (key !== "" && !Object.hasOwn(catalog, key))
        missing.push(`${tag} has no key ${JSON.stringify(key)} (${places[0]})`);
    }
  }
  assert.deepEqual(missing, []);
});

// Every way a key reaches translate in the fixture, and two texts that
// never do ("Not returned", "Not a key").
const FIXTURE = {
  "translate.ts": `
export function translate(key: string): string { return key; }
export function translateCount(n: number, one: string, other: string): string { return n === 1 ? one : other; }
`,
  "labels.ts": `
export const LABELS = { a: "From a table", b: "Another row" } as const;
export function stateLabel(state: string): string {
  if (state === "x") return "From a function";
  const words = [1].map(() => "Not returned");
  return words.length > 0 ? "From a function" : "Also returned";
}
`,
  "view.tsx": `
import { translate, translateCount } from "./translate";
import { LABELS, stateLabel } from "./labels";
const HEADING = "From a constant";
interface Notice { key: string; tone: string }
function notice(flag: boolean): Notice {
  return flag ? { key: "From an interface", tone: "Not a key" } : { key: "Another notice", tone: "Not a key" };
}
export function view(flag: boolean, key: keyof typeof LABELS, label?: string, n = 0): string[] {
  let line = "First line";
  if (flag) line = "Assigned line";
  return [
    translate(flag ? "When true" : "When false"),
    translate(label ?? "A fallback"),
    translate(HEADING),
    translate(LABELS[key]),
    translate(stateLabel("x")),
    translateCount(n, "One item", "Items: {count}"),
    translate(line),
    translate(notice(flag).key),
    translate(label ?? ""),
  ];
}
`,
};

test("the keys are followed through conditions, tables, variables, functions and interfaces", async () => {
  const folder = await mkdtemp(path.join(os.tmpdir(), "lumivare-used-keys-"));
  try {
    for (const [name, text] of Object.entries(FIXTURE)) await writeFile(path.join(folder, name), text);
    const keys = usedKeys(["labels.ts", "view.tsx"].map((name) => path.join(folder, name)));
    assert.deepEqual([...keys.keys()].sort(), [
      "",
      "A fallback",
      "Also returned",
      "Another notice",
      "Another row",
      "Assigned line",
      "First line",
      "From a constant",
      "From a function",
      "From a table",
      "From an interface",
      "Items: {count}",
      "One item",
      "When false",
      "When true",
    ]);
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
});
