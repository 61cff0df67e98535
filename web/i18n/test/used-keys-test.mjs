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

test("the keys are followed through conditions, tables and the functions that return them", async () => {
  const folder = await mkdtemp(path.join(os.tmpdir(), "lumivare-used-keys-"));
  try {
    await writeFile(
      path.join(folder, "translate.ts"),
      "export function translate(key: string): string { return key; }\n" +
        "export function translateCount(n: number, one: string, other: string): string { return n === 1 ? one : other; }\n",
    );
    await writeFile(
      path.join(folder, "labels.ts"),
      'export const LABELS = { a: "From a table", b: "Another row" } as const;\n' +
        'export function stateLabel(state: string): string {\n  if (state === "x") return "From a function";\n  const words = [1].map(() => \"Not returned\");\n  return words.length > 0 ? \"From a function\" : \"Also returned\";\n}\n',
    );
    const view = path.join(folder, "view.tsx");
    await writeFile(
      view,
      'import { translate, translateCount } from "./translate";\nimport { LABELS, stateLabel } from "./labels";\n' +
        'const HEADING = "From a constant";\n' +
        "export function view(flag: boolean, key: keyof typeof LABELS, label?: string, n = 0): string[] {\n" +
        '  return [translate(flag ? "When true" : "When false"), translate(label ?? "A fallback"), translate(HEADING),\n' +
        '    translate(LABELS[key]), translate(stateLabel("x")), translateCount(n, "One item", "Items: {count}"), translate(label ?? "")];\n}\n',
    );
    const keys = usedKeys([path.join(folder, "labels.ts"), view]);
    assert.deepEqual([...keys.keys()].sort(), [
      "",
      "A fallback",
      "Also returned",
      "Another row",
      "From a constant",
      "From a function",
      "From a table",
      "Items: {count}",
      "One item",
      "When false",
      "When true",
    ]);
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
});
