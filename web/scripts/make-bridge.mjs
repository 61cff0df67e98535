// Writes src/bridge/commands.ts, the page's table of the desktop core's
// commands, from the rows the core's own table is made of
// (src/core/command_rows.hpp), so the page can only call a command the core
// has, with the arguments and reply its row names.
//
//   node scripts/make-bridge.mjs           write the file
//   node scripts/make-bridge.mjs --check   fail when the file differs

import { readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import { writeOrCheck } from "./generated-file.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const rowsPath = join(web, "..", "src", "core", "command_rows.hpp");
const outputPath = join(web, "src", "bridge", "commands.ts");

const ROW = /^\s*X\(\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*\)\s*\\?\s*$/;
const RUNS = new Set(["at_once", "task"]);
const STATE = new Set(["with_state", "without_state"]);

/** The rows of the macro LUMIVARE_COMMAND_ROWS, in order. */
export function readRows(text) {
  const lines = text.split("\n");
  const start = lines.findIndex((line) => line.startsWith("#define LUMIVARE_COMMAND_ROWS(X)"));
  if (start < 0) throw new Error("no LUMIVARE_COMMAND_ROWS in the rows file");
  const rows = [];
  for (let index = start + 1; index < lines.length; index += 1) {
    const line = lines[index];
    const row = ROW.exec(line);
    if (!row) throw new Error(`line ${index + 1} is not a row: ${line}`);
    const [, name, runs, state, args, reply] = row;
    if (!RUNS.has(runs) || !STATE.has(state)) throw new Error(`line ${index + 1}: unknown word in ${line.trim()}`);
    rows.push({ name, args, reply });
    if (!line.trimEnd().endsWith("\\")) break;
  }
  const names = new Set(rows.map((row) => row.name));
  if (names.size !== rows.length) throw new Error("two rows name the same command");
  return rows;
}

export function render(rows) {
  const types = [...new Set(rows.flatMap((row) => [row.args, row.reply]))].sort();
  return [
    `// Made by scripts/make-bridge.mjs from ${relative(join(web, ".."), rowsPath)}; run`,
    "// `node scripts/make-bridge.mjs` in web/ after changing the rows.",
    "",
    `import type { ${types.join(", ")} } from "./types";`,
    "",
    "/** Every command of the desktop core: its JSON arguments and what it resolves with. */",
    "export interface Commands {",
    ...rows.map((row) => `  ${row.name}: { arguments: ${row.args}; reply: ${row.reply} };`),
    "}",
    "",
    "export type CommandName = keyof Commands;",
    "",
  ].join("\n");
}

async function main() {
  const text = render(readRows(readFileSync(rowsPath, "utf8")));
  await writeOrCheck(web, outputPath, text, "node scripts/make-bridge.mjs", "command rows");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
