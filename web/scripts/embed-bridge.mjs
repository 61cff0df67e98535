#!/usr/bin/env node
// Turns the built page bridge (vite.bridge.config.ts) into the C++ source
// of the shell's copy of it.
//
//   node scripts/embed-bridge.mjs <page-bridge.js> <output.cpp>
//
// The script names its settings once, as __LUMIVARE_BRIDGE_SETTINGS__; the
// output holds the text before and after that name, and the shell writes
// each page's settings (a JSON object) between them. The output is written
// only when it changes, so an unchanged bridge recompiles nothing.

import { mkdir, readFile, rename, writeFile } from "node:fs/promises";
import path from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";

export const SETTINGS_NAME = "__LUMIVARE_BRIDGE_SETTINGS__";

// A raw string's delimiter, at most 16 characters.
const DELIMITER = "lumivare_bridge";

/** The C++ source for a built bridge, or an error saying why it cannot be embedded. */
export function bridgeSource(script) {
  const pieces = script.split(SETTINGS_NAME);
  if (pieces.length !== 2) {
    throw new Error(`the page bridge must name ${SETTINGS_NAME} exactly once, not ${pieces.length - 1} times`);
  }
  // A user script is a classic script: an import or export would fail to
  // parse there and leave the page without its bridge.
  if (/^\s*(import|export)\b/m.test(script)) throw new Error("the page bridge holds module syntax");
  if (script.includes(`)${DELIMITER}"`)) throw new Error("the page bridge holds the raw string's delimiter");
  const [before, after] = pieces.map((piece) => `R"${DELIMITER}(${piece})${DELIMITER}"`);
  return `// Made by web/scripts/embed-bridge.mjs from the built page bridge; not edited by hand.
#include "shell/detail/page_bridge_text.hpp"

namespace lumivare::shell::detail {

PageBridgeText page_bridge_text() noexcept {
  return {
      ${before},
      ${after},
  };
}

}  // namespace lumivare::shell::detail
`;
}

async function writeIfChanged(file, text) {
  const old = await readFile(file, "utf8").catch(() => null);
  if (old === text) return;
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(`${file}.tmp`, text);
  await rename(`${file}.tmp`, file);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [input, output] = process.argv.slice(2);
  if (!input || !output) {
    console.error("usage: embed-bridge.mjs <page-bridge.js> <output.cpp>");
    process.exit(2);
  }
  try {
    await writeIfChanged(output, bridgeSource(await readFile(input, "utf8")));
  } catch (error) {
    console.error(`embed-bridge: ${error.message}`);
    process.exit(1);
  }
}
