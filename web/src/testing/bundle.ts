// The translation bundle for tests: the file the global set-up built.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { readBundle, type TranslationBundle } from "../i18n/bundle";

const file = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../../node_modules/.cache/lumivare/translations.json",
);

let cached: TranslationBundle | null = null;

export function testBundle(): TranslationBundle {
  if (!cached) {
    const bundle = readBundle(readFileSync(file, "utf8"));
    if (!bundle) throw new Error("the test translation bundle cannot be read");
    cached = bundle;
  }
  return cached;
}
