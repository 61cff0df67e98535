#!/usr/bin/env node
// Sizes of the built web interface: plain, gzip (level 9) and brotli
// (quality 11, as the program stores its assets) of the scripts, the style
// sheet, the fonts, the images and the translation bundle of an export.
//
//   node benchmarks/web_sizes.mjs <export folder>

import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import process from "node:process";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: web_sizes.mjs <export folder>");
  process.exit(2);
}

async function files(dir, prefix = "") {
  const out = [];
  for (const entry of await readdir(path.join(dir, prefix), { withFileTypes: true })) {
    const relative = path.join(prefix, entry.name);
    if (entry.isDirectory()) out.push(...(await files(dir, relative)));
    else out.push(relative);
  }
  return out;
}

const groups = new Map();
function kind(file) {
  if (file.endsWith(".js")) return "scripts";
  if (file.endsWith(".css")) return "style sheet";
  if (file.endsWith(".woff2")) return "fonts";
  if (file.endsWith(".png")) return "images";
  if (file === "translations.json") return "translation bundle";
  if (file.endsWith(".html")) return "pages";
  return "other";
}
for (const file of await files(folder)) {
  const bytes = await readFile(path.join(folder, file));
  const group = groups.get(kind(file)) ?? { count: 0, plain: 0, gzip: 0, brotli: 0 };
  group.count += 1;
  group.plain += bytes.length;
  group.gzip += gzipSync(bytes, { level: 9 }).length;
  group.brotli += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  groups.set(kind(file), group);
}
console.log("kind                files      plain       gzip     brotli");
for (const [name, group] of groups) {
  console.log(
    `${name.padEnd(18)} ${String(group.count).padStart(6)} ${String(group.plain).padStart(10)} ${String(group.gzip).padStart(10)} ${String(group.brotli).padStart(10)}`,
  );
}
