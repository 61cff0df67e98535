// The checks a translation catalog must pass before anything shows its
// texts: the generator runs them on the reviewed source catalogs, and the
// interface runs the same code on every catalog it downloads or reads back
// from local storage. Runs in Node 20 and in the browser alike (SHA-256
// comes from Web Crypto, present in both).

import { localeTags } from "./locales.mjs";
import { MAX_TRANSLATION_BYTES } from "./strict-json.mjs";

export const MAX_TRANSLATION_UNITS = 12_000;

const LOWER_HEX_64 = /^[0-9a-f]{64}$/;
// "{name}" placeholders: the only substitution the interface performs.
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
// An ICU plural or select argument: the interface has no plural forms, so a
// translation must not rely on one.
const UNSUPPORTED_ICU = /\{[^{}]*, *(?:plural|select|selectordinal) *,/;
const MARKUP = /<\/?[A-Za-z][^>]*>/;

/**
 * Canonical JSON: object members sorted by UTF-16 code units (the default
 * order of Array.prototype.sort), no white space, every other value as
 * JSON.stringify writes it. Hashes are taken over this text, so it must not
 * change between releases.
 */
export function canonicalJson(value) {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const members = Object.keys(value)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonicalJson(value[key])}`);
    return `{${members.join(",")}}`;
  }
  return JSON.stringify(value);
}

async function sha256OfBytes(bytes) {
  const digest = await globalThis.crypto.subtle.digest("SHA-256", bytes);
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** SHA-256 of the UTF-8 bytes of a text, as 64 lower-case hex digits. */
export async function sha256Hex(text) {
  return sha256OfBytes(new TextEncoder().encode(text));
}

/** The manifest entry of a catalog object: {bytes, hash} of its canonical JSON. */
export async function catalogIntegrity(catalog) {
  const bytes = new TextEncoder().encode(canonicalJson(catalog));
  return { bytes: bytes.length, hash: await sha256OfBytes(bytes) };
}

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isSafeIntegerBetween(value, low, high) {
  return Number.isSafeInteger(value) && value >= low && value <= high;
}

// True for a character no translation may hold: C0 controls other than
// tab, line feed and carriage return, DEL, the bidirectional embedding and
// override controls (U+202A to U+202E), and unpaired surrogates.
function hasForbiddenCharacter(text) {
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit <= 0x08 || unit === 0x0b || unit === 0x0c || (unit >= 0x0e && unit <= 0x1f) || unit === 0x7f) {
      return true;
    }
    if (unit >= 0x202a && unit <= 0x202e) return true;
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
      if (next < 0xdc00 || next > 0xdfff) return true;
      i += 1;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      return true;
    }
  }
  return false;
}

function placeholderNames(text) {
  const names = new Set();
  for (const match of text.matchAll(PLACEHOLDER)) names.add(match[1]);
  return [...names].sort().join("\u0000");
}

// The braces left once every "{name}" is gone: a translation may move its
// placeholders but must not gain or lose any other brace.
function remainingBraces(text) {
  return text.replace(PLACEHOLDER, "").replace(/[^{}]/g, "");
}

/**
 * Checks a catalog's messages against the source messages. Returns every
 * error, in order: "invalid_messages", then "unsupported:" + key for each
 * key the source lacks, then per source key (in source order) "missing:",
 * or any of "unicode:", "placeholders:", "formatting:", "unsupported_icu:"
 * and "markup:" followed by the key.
 * @param {unknown} messages
 * @param {Record<string, string>} source
 * @returns {string[]}
 */
export function checkMessages(messages, source) {
  if (!isPlainObject(messages)) return ["invalid_messages"];
  const errors = [];
  for (const key of Object.keys(messages)) {
    if (!Object.hasOwn(source, key)) errors.push(`unsupported:${key}`);
  }
  for (const key of Object.keys(source)) {
    const translation = Object.hasOwn(messages, key) ? messages[key] : undefined;
    if (typeof translation !== "string" || translation.trim() === "") {
      errors.push(`missing:${key}`);
      continue;
    }
    if (translation.length > MAX_TRANSLATION_UNITS || hasForbiddenCharacter(translation)) {
      errors.push(`unicode:${key}`);
    }
    if (placeholderNames(translation) !== placeholderNames(key)) errors.push(`placeholders:${key}`);
    if (remainingBraces(translation) !== remainingBraces(key)) errors.push(`formatting:${key}`);
    if (UNSUPPORTED_ICU.test(translation)) errors.push(`unsupported_icu:${key}`);
    if (MARKUP.test(translation)) errors.push(`markup:${key}`);
  }
  return errors;
}

/**
 * Checks a manifest against the cache's settings.
 * @param {unknown} manifest
 * @param {{environment: string, platform: string, schema: string}} settings
 * @param {number} minimumRevision
 * @returns {{ok: true} | {ok: false, error: string}}
 */
export function checkManifest(manifest, settings, minimumRevision) {
  if (
    !isPlainObject(manifest) ||
    manifest.format !== 1 ||
    manifest.environment !== settings.environment ||
    manifest.platform !== settings.platform ||
    manifest.schema !== settings.schema ||
    !Number.isSafeInteger(manifest.revision) ||
    manifest.revision < 1 ||
    manifest.revision < minimumRevision ||
    typeof manifest.publishedAt !== "string" ||
    Number.isNaN(Date.parse(manifest.publishedAt)) ||
    !isPlainObject(manifest.catalogs)
  ) {
    return { ok: false, error: "incompatible_manifest" };
  }
  if (Object.keys(manifest.catalogs).length !== localeTags.length) return { ok: false, error: "incomplete_manifest" };
  for (const tag of localeTags) {
    const entry = Object.hasOwn(manifest.catalogs, tag) ? manifest.catalogs[tag] : undefined;
    if (
      !isPlainObject(entry) ||
      typeof entry.hash !== "string" ||
      !LOWER_HEX_64.test(entry.hash) ||
      !isSafeIntegerBetween(entry.bytes, 1, MAX_TRANSLATION_BYTES)
    ) {
      return { ok: false, error: "invalid_manifest_catalog" };
    }
  }
  const badPrevious =
    Object.hasOwn(manifest, "previousManifestHash") &&
    (typeof manifest.previousManifestHash !== "string" || !LOWER_HEX_64.test(manifest.previousManifestHash));
  const badRollback =
    Object.hasOwn(manifest, "rollbackOf") && !isSafeIntegerBetween(manifest.rollbackOf, 1, manifest.revision - 1);
  if (badPrevious || badRollback) return { ok: false, error: "invalid_manifest_history" };
  return { ok: true };
}

function deepFreeze(value) {
  if (value !== null && typeof value === "object" && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const key of Object.keys(value)) deepFreeze(value[key]);
  }
  return value;
}

/**
 * Checks a snapshot {catalog, manifest} for one locale. On success the
 * snapshot and all its parts are frozen.
 * @param {{catalog: unknown, manifest: unknown}} snapshot
 * @param {{environment: string, platform: string, schema: string, locale: string}} settings
 * @param {Record<string, string>} source the built-in en-US messages
 * @param {number} minimumRevision
 * @returns {Promise<{ok: true, snapshot: object} | {ok: false, error: string}>}
 */
export async function checkCatalog(snapshot, settings, source, minimumRevision) {
  const manifestCheck = checkManifest(snapshot?.manifest, settings, minimumRevision);
  if (!manifestCheck.ok) return manifestCheck;
  const { catalog, manifest } = snapshot;
  if (
    !isPlainObject(catalog) ||
    catalog.format !== 1 ||
    catalog.environment !== settings.environment ||
    catalog.platform !== settings.platform ||
    catalog.schema !== settings.schema ||
    catalog.locale !== settings.locale
  ) {
    return { ok: false, error: "incompatible_catalog" };
  }
  const errors = checkMessages(catalog.messages, source);
  if (errors.length > 0) return { ok: false, error: `invalid_catalog:${errors[0]}` };
  const expected = Object.hasOwn(manifest.catalogs, settings.locale) ? manifest.catalogs[settings.locale] : undefined;
  const actual = await catalogIntegrity(catalog);
  if (!isPlainObject(expected) || actual.bytes !== expected.bytes || actual.hash !== expected.hash) {
    return { ok: false, error: "catalog_integrity" };
  }
  return { ok: true, snapshot: deepFreeze(snapshot) };
}
