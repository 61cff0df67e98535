#!/usr/bin/env node
// Generates the translation bundle that the program and the web interface
// both carry, from the six reviewed source catalogs in web/i18n/catalogs/.
//
//   node scripts/build-translations.mjs <output.json> [--catalogs <folder>]
//
// Every source catalog is read strictly (a repeated key fails, where
// JSON.parse would silently keep the last) and checked against en-US with
// the same checks the interface applies to a downloaded catalog. Any
// failure ends the build with a message naming the locale and its first
// error; no bundle is written then. The bundle is output only: never edit
// it by hand, change the source catalogs and build again.
//
// What the bundle holds (written compactly, members in this order):
//   "schema"       names the message set: the SHA-256 (lower-case hex) of
//                  the canonical JSON of the array of en-US keys, sorted by
//                  UTF-16 code units. Adding, removing or rewording a key
//                  gives a new schema; changing a translation does not.
//   "manifest"     {format 1, environment, platform "desktop", schema,
//                  revision 1, publishedAt, catalogs {tag: {bytes, hash}}}
//                  where bytes and hash are the UTF-8 length and SHA-256 of
//                  the canonical JSON of that locale's catalog object.
//   "catalogs"     {tag: {environment, format 1, locale, messages,
//                  platform "desktop", schema}}, each written as its
//                  canonical JSON, so the bytes the manifest describes are
//                  the very bytes in the bundle.
//   "synchronized" true: every catalog holds exactly the source's keys and
//                  passed every check against it. A bundle is only ever
//                  written in that state, so the member is constant; it is
//                  kept so readers can tell a checked bundle by its shape.
//   "environment"  "production".
// Output is deterministic: the same catalogs give the same bytes.

import { mkdir, readFile, rename, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";

import { canonicalJson, catalogIntegrity, checkCatalog, checkMessages, sha256Hex } from "../i18n/check.mjs";
import { localeTags, SOURCE_LOCALE } from "../i18n/locales.mjs";
import { parseStrictJson } from "../i18n/strict-json.mjs";

const ENVIRONMENT = "production";
const PLATFORM = "desktop";
const FORMAT = 1;
const REVISION = 1;
// Fixed so that the output depends on the catalogs alone.
const PUBLISHED_AT = "2025-12-01T00:00:00Z";
const LISTED_ERRORS = 20;

const scriptFolder = path.dirname(fileURLToPath(import.meta.url));
const defaultCatalogFolder = path.resolve(scriptFolder, "../i18n/catalogs");

class CatalogFailure extends Error {
  constructor(locale, errors) {
    super(`${locale}: ${errors[0]}`);
    this.locale = locale;
    this.errors = errors;
  }
}

async function readSourceCatalog(folder, locale) {
  const file = path.join(folder, `${locale}.json`);
  let bytes;
  try {
    bytes = await readFile(file);
  } catch (error) {
    throw new CatalogFailure(locale, [`unreadable:${file}: ${error.code ?? error.message}`]);
  }
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new CatalogFailure(locale, ["invalid_utf8"]);
  }
  const parsed = parseStrictJson(text);
  if (!parsed.ok) throw new CatalogFailure(locale, [parsed.error]);
  const messages = parsed.value;
  if (messages === null || typeof messages !== "object" || Array.isArray(messages)) {
    throw new CatalogFailure(locale, ["invalid_messages"]);
  }
  return messages;
}

// The messages with their keys in canonical order, so that the order in
// which checks report keys is the same here as in the interface, which
// reads the catalogs back from the bundle.
function sortedMessages(messages) {
  const sorted = Object.create(null);
  for (const key of Object.keys(messages).sort()) sorted[key] = messages[key];
  return sorted;
}

/**
 * Reads, checks and assembles the bundle.
 * @param {string} catalogFolder
 * @returns {Promise<string>} the bundle text
 * @throws {CatalogFailure}
 */
export async function buildTranslationBundle(catalogFolder = defaultCatalogFolder) {
  const sourceMessages = {};
  for (const locale of localeTags) sourceMessages[locale] = await readSourceCatalog(catalogFolder, locale);

  const source = sortedMessages(sourceMessages[SOURCE_LOCALE]);
  const keys = Object.keys(source);
  if (keys.length === 0) throw new CatalogFailure(SOURCE_LOCALE, ["invalid_messages"]);
  // The source is the wording itself: a key that maps to anything else
  // would hide a reworded text from every other catalog's checks.
  const notIdentity = keys.filter((key) => source[key] !== key).map((key) => `source_identity:${key}`);
  if (notIdentity.length > 0) throw new CatalogFailure(SOURCE_LOCALE, notIdentity);

  const schema = await sha256Hex(canonicalJson(keys));
  const catalogs = {};
  const manifestCatalogs = {};
  for (const locale of localeTags) {
    const messages = sortedMessages(sourceMessages[locale]);
    const errors = checkMessages(messages, source);
    if (errors.length > 0)
      throw new CatalogFailure(
        locale,
        errors.map((error) => `invalid_catalog:${error}`),
      );
    catalogs[locale] = { environment: ENVIRONMENT, format: FORMAT, locale, messages, platform: PLATFORM, schema };
    manifestCatalogs[locale] = await catalogIntegrity(catalogs[locale]);
  }

  const manifest = {
    format: FORMAT,
    environment: ENVIRONMENT,
    platform: PLATFORM,
    schema,
    revision: REVISION,
    publishedAt: PUBLISHED_AT,
    // Tags in code-unit order, the same order as the catalogs below.
    catalogs: Object.fromEntries(
      Object.keys(manifestCatalogs)
        .sort()
        .map((tag) => [tag, manifestCatalogs[tag]]),
    ),
  };
  // Assembled as text: an object rebuilt from the canonical catalogs would
  // move integer-like keys to the front and lose the canonical order.
  const text =
    `{"schema":${JSON.stringify(schema)},"manifest":${JSON.stringify(manifest)},` +
    `"catalogs":${canonicalJson(catalogs)},"synchronized":true,"environment":${JSON.stringify(ENVIRONMENT)}}`;

  await verifyBundle(text);
  return text;
}

// Reads the written form back the way the interface will and runs its
// whole acceptance check on every locale, so a bundle that the interface
// would refuse can never leave the build.
async function verifyBundle(text) {
  const parsed = parseStrictJson(text);
  if (!parsed.ok) throw new CatalogFailure("bundle", [parsed.error]);
  const bundle = parsed.value;
  const source = bundle.catalogs[SOURCE_LOCALE].messages;
  for (const locale of localeTags) {
    const settings = { environment: bundle.environment, platform: PLATFORM, schema: bundle.schema, locale };
    const snapshot = { catalog: bundle.catalogs[locale], manifest: bundle.manifest };
    const result = await checkCatalog(snapshot, settings, source, REVISION);
    if (!result.ok) throw new CatalogFailure(locale, [result.error]);
  }
}

async function writeAtomically(file, text) {
  await mkdir(path.dirname(file), { recursive: true });
  const temporary = `${file}.${process.pid}.tmp`;
  try {
    await writeFile(temporary, text, { encoding: "utf8", mode: 0o644 });
    await rename(temporary, file);
  } catch (error) {
    await rm(temporary, { force: true });
    throw error;
  }
}

function parseArguments(argv) {
  let output;
  let catalogs = defaultCatalogFolder;
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === "--catalogs" && i + 1 < argv.length) {
      catalogs = path.resolve(argv[i + 1]);
      i += 1;
    } else if (!argv[i].startsWith("--") && output === undefined) {
      output = path.resolve(argv[i]);
    } else {
      return undefined;
    }
  }
  return output === undefined ? undefined : { output, catalogs };
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (!options) {
    process.stderr.write("usage: build-translations.mjs <output.json> [--catalogs <folder>]\n");
    return 2;
  }
  try {
    const text = await buildTranslationBundle(options.catalogs);
    await writeAtomically(options.output, text);
    return 0;
  } catch (error) {
    if (!(error instanceof CatalogFailure)) throw error;
    const lines = [`build-translations: catalog ${error.locale} failed: ${error.errors[0]}`];
    if (error.errors.length > 1) {
      lines.push(`  ${error.errors.length - 1} more error(s) in ${error.locale}:`);
      for (const more of error.errors.slice(1, LISTED_ERRORS + 1)) lines.push(`    ${more}`);
      if (error.errors.length > LISTED_ERRORS + 1) lines.push("    …");
    }
    process.stderr.write(`${lines.join("\n")}\n`);
    return 1;
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main();
}
