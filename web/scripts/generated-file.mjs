// Writes a source file that a script makes from the core's rows, or, with
// --check on the command line, fails when the file on disk is not the one
// the rows make now. The text is laid out by Prettier first, so the file
// passes the format check as it is written.

import { readFileSync, writeFileSync } from "node:fs";
import { relative } from "node:path";

import * as prettier from "prettier";

/**
 * @param {string} web the web/ folder
 * @param {string} outputPath the generated file
 * @param {string} text what the rows make, before Prettier lays it out
 * @param {string} remedy the command that writes the file again
 * @param {string} rowsName what the file is made from, for the message
 */
export async function writeOrCheck(web, outputPath, text, remedy, rowsName) {
  const options = (await prettier.resolveConfig(outputPath)) ?? {};
  const wanted = await prettier.format(text, { ...options, filepath: outputPath });
  if (!process.argv.includes("--check")) {
    writeFileSync(outputPath, wanted);
    return;
  }
  let current = "";
  try {
    current = readFileSync(outputPath, "utf8");
  } catch {
    // A missing file differs like any other.
  }
  if (current !== wanted) {
    console.error(`${relative(web, outputPath)} is not made from the current ${rowsName}; run \`${remedy}\` in web/.`);
    process.exit(1);
  }
}
