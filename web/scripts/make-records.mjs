// Writes src/bridge/records.ts, the page's types of the members the core's
// recording record shows as they are, from the rows the record is made of
// (src/capture/store/capture_fields.hpp). types.ts adds what the core
// derives by hand (the effective asset, the sizes, the level and so on).
//
//   node scripts/make-records.mjs           write the file
//   node scripts/make-records.mjs --check   fail when the file differs

import { readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import { writeOrCheck } from "./generated-file.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const rowsPath = join(web, "..", "src", "capture", "store", "capture_fields.hpp");
const outputPath = join(web, "src", "bridge", "records.ts");

const DEFINE = /^#define LUMIVARE_(\w+)_FIELDS\(X\)\s*\\\s*$/;
const ROW = /^\s*X\(\s*(\w+)\s*,\s*([\w:<>]+)\s*,\s*([^,]+?)\s*,\s*(\w+)\s*,\s*(\w+)\s*\)\s*\\?\s*$/;
const SHOWN = new Set(["page", "file"]);

// The page's type of each codec; `inner` is the nested record's interface.
const CODECS = {
  text: () => "string",
  optional_text: () => "string | null",
  u8: () => "number",
  u16: () => "number",
  u32: () => "number",
  u64: () => "number",
  flag: () => "boolean",
  optional_f64: () => "number | null",
  state_word: () => "RecordingState",
  // The page's union of an enum's words has the enum's name.
  word: (type) => type,
  record: (_type, inner) => inner,
  optional_record: (_type, inner) => `${inner} | null`,
  record_or_initial: (_type, inner) => inner,
  record_list: (_type, inner) => `${inner}[]`,
};
const NESTED = new Set(["record", "optional_record", "record_or_initial", "record_list"]);
// The types of types.ts that the codecs above name.
const IMPORTED = ["AssetFormat", "CompressionState", "RecordingState"];

/** CAPTURE_MARKER -> CaptureMarker, the C++ record the rows declare. */
function recordName(macro) {
  return macro
    .toLowerCase()
    .split("_")
    .map((word) => word[0].toUpperCase() + word.slice(1))
    .join("");
}

/** Every record's rows, in the order of the file: [{ name, rows: [{ name, type, codec, shown }] }]. */
export function readRecords(text) {
  const lines = text.split("\n");
  const records = [];
  for (let index = 0; index < lines.length; index += 1) {
    const define = DEFINE.exec(lines[index]);
    if (!define) continue;
    const rows = [];
    for (index += 1; index < lines.length; index += 1) {
      const line = lines[index];
      const row = ROW.exec(line);
      if (!row) throw new Error(`line ${index + 1} is not a row: ${line}`);
      const [, name, type, , codec, shown] = row;
      if (!(codec in CODECS) || !SHOWN.has(shown)) throw new Error(`line ${index + 1}: unknown word in ${line.trim()}`);
      rows.push({ name, type, codec, shown });
      if (!line.trimEnd().endsWith("\\")) break;
    }
    records.push({ name: recordName(define[1]), rows });
  }
  if (records.length === 0) throw new Error("no LUMIVARE_*_FIELDS in the rows file");
  return records;
}

/** The C++ record a nested row holds: std::optional<CaptureUpload> -> CaptureUpload. */
function innerRecord(type) {
  return /(\w+)>*$/.exec(type)[1];
}

export function render(records) {
  const known = new Set(records.map((record) => record.name));
  const shown = records.filter((record) => record.rows.some((row) => row.shown === "page"));
  const shownNames = new Set(shown.map((record) => record.name));
  const interfaces = shown.map((record) => {
    const members = record.rows
      .filter((row) => row.shown === "page")
      .map((row) => {
        let inner = "";
        if (NESTED.has(row.codec)) {
          const nested = innerRecord(row.type);
          if (!known.has(nested)) throw new Error(`${record.name}.${row.name}: no rows for ${nested}`);
          if (!shownNames.has(nested)) throw new Error(`${record.name}.${row.name}: ${nested} shows no member`);
          inner = `${nested}Fields`;
        }
        return { name: row.name, type: CODECS[row.codec](row.type, inner) };
      })
      // The core writes the page's objects with their members in ascending
      // byte order of the names.
      .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    return [
      `/** The members of the core's ${record.name} that the page sees as they are. */`,
      `export interface ${record.name}Fields {`,
      ...members.map((member) => `  ${member.name}: ${member.type};`),
      "}",
      "",
    ].join("\n");
  });
  return [
    `// Made by scripts/make-records.mjs from ${relative(join(web, ".."), rowsPath)}; run`,
    "// `node scripts/make-records.mjs` in web/ after changing the rows.",
    "",
    `import type { ${IMPORTED.join(", ")} } from "./types";`,
    "",
    ...interfaces,
  ].join("\n");
}

async function main() {
  const text = render(readRecords(readFileSync(rowsPath, "utf8")));
  await writeOrCheck(web, outputPath, text, "node scripts/make-records.mjs", "recording record rows");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
