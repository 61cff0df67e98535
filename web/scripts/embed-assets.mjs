#!/usr/bin/env node
// Turns the web interface's export folder into the C++ source of the
// program's embedded asset table.
//
//   node scripts/embed-assets.mjs <export folder> <output.cpp>
//
// Every file of the folder becomes one entry under its URL path ("/" plus
// its path relative to the folder). Before compression each HTML page gets
// a nonce attribute holding the style-nonce placeholder on every inline
// style element, and the SHA-256 of each non-empty inline script is noted
// in document order; every script file's SHA-256 goes into the global list
// (sorted). Each file is compressed with brotli; identical streams are
// stored once. The output defines lumivare::embedded_asset_table(), whose
// keyed lists are sorted by key bytes for exact binary search.
//
// The placeholder texts must match shell/content_policy.hpp.

import { createHash } from "node:crypto";
import { mkdir, readdir, readFile, rename, writeFile } from "node:fs/promises";
import path from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants as zlib } from "node:zlib";

export const STYLE_NONCE_PLACEHOLDER = "__LUMIVARE_STYLE_NONCE__";
export const SCRIPT_NONCE_PLACEHOLDER = "__LUMIVARE_SCRIPT_NONCE__";

const TEXT_EXTENSIONS = new Set([".html", ".js", ".mjs", ".css", ".txt", ".json", ".svg", ".map"]);

async function listFiles(folder, prefix = "") {
  const entries = await readdir(path.join(folder, prefix), { withFileTypes: true });
  const files = [];
  for (const entry of entries) {
    const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) {
      files.push(...(await listFiles(folder, relative)));
    } else if (entry.isFile()) {
      files.push(relative);
    } else {
      throw new Error(`${relative}: only plain files and folders can be embedded`);
    }
  }
  return files;
}

function hashSource(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

/**
 * Adds the style-nonce placeholder to every inline style element and
 * collects the hash sources of the non-empty inline scripts, in order.
 */
export function preparePage(html) {
  const styled = html.replace(/<style\b([^>]*)>/gi, (tag, attributes) =>
    /\snonce\s*=/i.test(attributes) ? tag : `<style nonce="${STYLE_NONCE_PLACEHOLDER}"${attributes}>`,
  );
  const scriptHashes = [];
  for (const match of styled.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    const [, attributes, text] = match;
    if (/\ssrc\s*=/i.test(` ${attributes}`) || text.length === 0) continue;
    scriptHashes.push(hashSource(Buffer.from(text, "utf8")));
  }
  return { html: styled, scriptHashes };
}

function compareBytes(a, b) {
  return Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8"));
}

// A C++ string literal of the text's UTF-8 bytes; octal escapes never run
// into the next character.
function cxxString(text) {
  let out = '"';
  for (const byte of Buffer.from(text, "utf8")) {
    const printable = byte >= 0x20 && byte < 0x7f && byte !== 0x22 && byte !== 0x5c && byte !== 0x3f;
    out += printable ? String.fromCharCode(byte) : `\\${byte.toString(8).padStart(3, "0")}`;
  }
  return `${out}"`;
}

function cxxBytes(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 20) {
    lines.push(
      `    ${Array.from(bytes.subarray(i, i + 20), (b) => `0x${b.toString(16).padStart(2, "0")}`).join(", ")},`,
    );
  }
  return lines.join("\n");
}

export async function buildTable(folder) {
  const files = await listFiles(folder);
  const assets = [];
  const scriptHashes = [];
  const pageHashes = [];
  for (const relative of files) {
    const key = `/${relative}`;
    let bytes = await readFile(path.join(folder, relative));
    const extension = path.extname(relative).toLowerCase();
    if (extension === ".html") {
      const page = preparePage(bytes.toString("utf8"));
      bytes = Buffer.from(page.html, "utf8");
      pageHashes.push({ key, hashes: page.scriptHashes });
    } else if (extension === ".js") {
      scriptHashes.push(hashSource(bytes));
    }
    assets.push({ key, bytes, text: TEXT_EXTENSIONS.has(extension) });
  }
  if (!assets.some((asset) => asset.key === "/index.html")) {
    throw new Error(`${folder} has no index.html`);
  }
  assets.sort((a, b) => compareBytes(a.key, b.key));
  pageHashes.sort((a, b) => compareBytes(a.key, b.key));
  scriptHashes.sort(compareBytes);
  return { assets, scriptHashes, pageHashes };
}

export function compress(asset) {
  return brotliCompressSync(asset.bytes, {
    params: {
      [zlib.BROTLI_PARAM_MODE]: asset.text ? zlib.BROTLI_MODE_TEXT : zlib.BROTLI_MODE_GENERIC,
      [zlib.BROTLI_PARAM_QUALITY]: zlib.BROTLI_MAX_QUALITY,
      [zlib.BROTLI_PARAM_SIZE_HINT]: asset.bytes.length,
    },
  });
}

export function renderSource(table) {
  const streams = [];
  const streamByDigest = new Map();
  const entries = table.assets.map((asset) => {
    const stored = compress(asset);
    const digest = createHash("sha256").update(stored).digest("hex");
    let index = streamByDigest.get(digest);
    if (index === undefined) {
      index = streams.length;
      streams.push(stored);
      streamByDigest.set(digest, index);
    }
    return { key: asset.key, index };
  });

  const out = [];
  out.push("// Generated by web/scripts/embed-assets.mjs from the web interface's export; do not edit.");
  out.push('#include "app/embedded_assets.hpp"');
  out.push("");
  out.push("namespace lumivare {");
  out.push("namespace {");
  out.push("");
  out.push("using shell::EmbeddedAsset;");
  out.push("using shell::HashKind;");
  out.push("using shell::HashSource;");
  out.push("using shell::PageHashes;");
  out.push("");
  streams.forEach((stored, index) => {
    out.push(`constexpr unsigned char kStream${index}[] = {`);
    out.push(cxxBytes(stored));
    out.push("};");
  });
  out.push("");
  out.push("constexpr EmbeddedAsset kAssets[] = {");
  for (const entry of entries) out.push(`    {${cxxString(entry.key)}, kStream${entry.index}},`);
  out.push("};");
  const hashList = (name, hashes) => {
    out.push(`constexpr HashSource ${name}[] = {`);
    for (const hash of hashes) out.push(`    {HashKind::script, ${cxxString(hash)}},`);
    out.push("};");
  };
  const scriptSpan = table.scriptHashes.length ? "kScriptHashes" : "{}";
  if (table.scriptHashes.length) hashList("kScriptHashes", table.scriptHashes);
  const pageSpans = table.pageHashes.map((page, index) => {
    if (page.hashes.length === 0) return "{}";
    hashList(`kPageHashes${index}`, page.hashes);
    return `kPageHashes${index}`;
  });
  out.push("constexpr PageHashes kPages[] = {");
  table.pageHashes.forEach((page, index) => out.push(`    {${cxxString(page.key)}, ${pageSpans[index]}},`));
  out.push("};");
  out.push("");
  out.push("}  // namespace");
  out.push("");
  out.push("const shell::EmbeddedAssetTable& embedded_asset_table() noexcept {");
  out.push(`  static constexpr shell::EmbeddedAssetTable table{kAssets, ${scriptSpan}, kPages};`);
  out.push("  return table;");
  out.push("}");
  out.push("");
  out.push("}  // namespace lumivare");
  out.push("");
  return out.join("\n");
}

async function main(argv) {
  if (argv.length !== 2) {
    process.stderr.write("usage: embed-assets.mjs <export folder> <output.cpp>\n");
    return 2;
  }
  const [folder, output] = argv;
  const source = renderSource(await buildTable(folder));
  await mkdir(path.dirname(output), { recursive: true });
  // Written beside the target and renamed, so a failed run never leaves a
  // half-written source for the next build to compile.
  const temporary = `${output}.tmp-${process.pid}`;
  await writeFile(temporary, source);
  await rename(temporary, output);
  return 0;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  main(process.argv.slice(2)).then(
    (code) => process.exit(code),
    (error) => {
      process.stderr.write(`embed-assets: ${error.message}\n`);
      process.exit(1);
    },
  );
}
