// Builds the translation bundle the tests read, as CMake does for the
// program, once per run.
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const TEST_BUNDLE = path.join(web, "node_modules/.cache/lumivare/translations.json");

export default function setup(): void {
  execFileSync(process.execPath, [path.join(web, "scripts/build-translations.mjs"), TEST_BUNDLE], { stdio: "inherit" });
}
