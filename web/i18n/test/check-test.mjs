import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { test } from "node:test";

import { canonicalJson, catalogIntegrity, checkCatalog, checkManifest, checkMessages } from "../check.mjs";
import { germanMessages, sourceMessages, validSnapshot } from "../testing/fixtures.mjs";

const COUNT = "Ongoing meetings: {count}";
const SENT = "{sent} of {total} sent";

const withTranslation = (key, text) => ({ ...germanMessages, [key]: text });

test("each kind of faulty translation gives its errors", () => {
  const cases = [
    ["dropped placeholder", withTranslation(COUNT, "Laufende Besprechungen"), [`placeholders:${COUNT}`]],
    ["renamed placeholder", withTranslation(COUNT, "Laufende Besprechungen: {anzahl}"), [`placeholders:${COUNT}`]],
    ["added placeholder", withTranslation("Settings", "Einstellungen {count}"), ["placeholders:Settings"]],
    ["bold tag", withTranslation("Settings", "<b>Einstellungen</b>"), ["markup:Settings"]],
    ["closing tag alone", withTranslation("Settings", "Einstellungen</SPAN>"), ["markup:Settings"]],
    ["right-to-left override", withTranslation("Settings", "Einstellungen\u202e"), ["unicode:Settings"]],
    ["left-to-right embedding", withTranslation("Settings", "\u202aEinstellungen"), ["unicode:Settings"]],
    ["unpaired high surrogate", withTranslation("Settings", "Einstellungen\ud83d"), ["unicode:Settings"]],
    ["unpaired low surrogate", withTranslation("Settings", "\ude00Einstellungen"), ["unicode:Settings"]],
    ["NUL", withTranslation("Settings", "Einstel\u0000lungen"), ["unicode:Settings"]],
    ["escape", withTranslation("Settings", "Einstellungen\u001b"), ["unicode:Settings"]],
    ["DEL", withTranslation("Settings", "Einstellungen\u007f"), ["unicode:Settings"]],
    ["too long", withTranslation("Settings", "E".repeat(12_001)), ["unicode:Settings"]],
    [
      "ICU plural",
      withTranslation(COUNT, "{count, plural, one {# Besprechung} other {# Besprechungen}}"),
      [`placeholders:${COUNT}`, `formatting:${COUNT}`, `unsupported_icu:${COUNT}`],
    ],
    [
      "ICU select keeping the placeholder",
      withTranslation(COUNT, "{count} {n,selectordinal,other{#.}}"),
      [`formatting:${COUNT}`, `unsupported_icu:${COUNT}`],
    ],
    ["stray brace", withTranslation(SENT, "{sent} von {total} gesendet}"), [`formatting:${SENT}`]],
    ["doubled braces", withTranslation(SENT, "{sent} von {{total}} gesendet"), [`formatting:${SENT}`]],
    ["blank", withTranslation("Settings", " \t "), ["missing:Settings"]],
    ["empty", withTranslation("Settings", ""), ["missing:Settings"]],
    ["number", withTranslation("Settings", 7), ["missing:Settings"]],
    [
      "several at once",
      withTranslation("Settings", "<b>{x}\u202e</b>"),
      ["unicode:Settings", "placeholders:Settings", "markup:Settings"],
    ],
  ];
  for (const [name, messages, errors] of cases) {
    assert.deepEqual(checkMessages(messages, sourceMessages), errors, name);
  }
});

test("acceptable translations give no error", () => {
  const cases = [
    ["as given", germanMessages],
    ["placeholders moved", withTranslation(SENT, "{total}: {sent} gesendet")],
    ["placeholder repeated", withTranslation(COUNT, "{count} ({count}) Besprechungen")],
    ["exactly 12,000 code units", withTranslation("Settings", "E".repeat(12_000))],
    ["paired surrogates, tab and line break", withTranslation("Settings", "Einstellungen 😀\t\n\r")],
    ["first-strong isolates", withTranslation("Settings", "\u2068Einstellungen\u2069")],
    ["a comparison sign", withTranslation("Settings", "a < b > c")],
    ["a digit after <", withTranslation("Settings", "<1 Einstellung>")],
  ];
  for (const [name, messages] of cases) assert.deepEqual(checkMessages(messages, sourceMessages), [], name);
});

test("errors come in order: unsupported keys, then source keys in source order", () => {
  const messages = { "Extra text": "Zusatz", ...germanMessages, Settings: "<i>x</i>" };
  delete messages["Record audio"];
  assert.deepEqual(checkMessages(messages, sourceMessages), [
    "unsupported:Extra text",
    "missing:Record audio",
    "markup:Settings",
  ]);
  assert.deepEqual(checkMessages(["Settings"], sourceMessages), ["invalid_messages"]);
  assert.deepEqual(checkMessages(null, sourceMessages), ["invalid_messages"]);
});

test("checkCatalog accepts a valid snapshot and freezes it", async () => {
  const { snapshot, settings } = await validSnapshot();
  const result = await checkCatalog(snapshot, settings, sourceMessages, 1);
  assert.equal(result.ok, true);
  assert.ok(Object.isFrozen(result.snapshot.catalog.messages));
  assert.ok(Object.isFrozen(result.snapshot.manifest.catalogs["de-DE"]));
});

test("checkCatalog names the first message error", async () => {
  const cases = [
    [withTranslation(COUNT, "Laufende Besprechungen"), `invalid_catalog:placeholders:${COUNT}`],
    [withTranslation("Settings", "<b>Einstellungen</b>"), "invalid_catalog:markup:Settings"],
    [{ ...germanMessages, "Extra text": "Zusatz" }, "invalid_catalog:unsupported:Extra text"],
    [withTranslation("Settings", "Einstellungen\u202e"), "invalid_catalog:unicode:Settings"],
  ];
  for (const [messages, error] of cases) {
    const { snapshot, settings } = await validSnapshot("de-DE", messages);
    assert.deepEqual(await checkCatalog(snapshot, settings, sourceMessages, 1), { ok: false, error });
  }
});

test("a catalog one byte away from the manifest fails its integrity check", async () => {
  const changes = [
    ["a translation changed by one byte", ({ catalog }) => (catalog.messages.Settings = "EinstellungeN")],
    ["a translation one byte longer", ({ catalog }) => (catalog.messages.Settings = "Einstellungen.")],
    ["the manifest's bytes one more", ({ manifest }) => (manifest.catalogs["de-DE"].bytes += 1)],
    ["the manifest's bytes one less", ({ manifest }) => (manifest.catalogs["de-DE"].bytes -= 1)],
    [
      "the manifest's hash changed in one digit",
      ({ manifest }) => {
        const { hash } = manifest.catalogs["de-DE"];
        manifest.catalogs["de-DE"].hash = (hash[0] === "0" ? "1" : "0") + hash.slice(1);
      },
    ],
  ];
  for (const [name, change] of changes) {
    const { snapshot, settings } = await validSnapshot();
    change(snapshot);
    assert.deepEqual(
      await checkCatalog(snapshot, settings, sourceMessages, 1),
      { ok: false, error: "catalog_integrity" },
      name,
    );
  }
});

test("checkCatalog refuses a catalog of another locale, schema or format", async () => {
  const changes = [
    ({ catalog }) => (catalog.locale = "fr-FR"),
    ({ catalog }) => (catalog.schema = "0".repeat(64)),
    ({ catalog }) => (catalog.format = 2),
    ({ catalog }) => (catalog.platform = "web"),
    (snapshot) => (snapshot.catalog = null),
  ];
  for (const change of changes) {
    const { snapshot, settings } = await validSnapshot();
    change(snapshot);
    assert.deepEqual(await checkCatalog(snapshot, settings, sourceMessages, 1), {
      ok: false,
      error: "incompatible_catalog",
    });
  }
});

test("checkManifest", async () => {
  const { snapshot, settings } = await validSnapshot();
  const cases = [
    ["valid", () => {}, 2, undefined],
    ["revision below the minimum", () => {}, 3, "incompatible_manifest"],
    ["revision not an integer", (m) => (m.revision = 2.5), 1, "incompatible_manifest"],
    ["other schema", (m) => (m.schema = "f".repeat(64)), 1, "incompatible_manifest"],
    ["other environment", (m) => (m.environment = "uat"), 1, "incompatible_manifest"],
    ["publishedAt not a date", (m) => (m.publishedAt = "soon"), 1, "incompatible_manifest"],
    ["catalogs a list", (m) => (m.catalogs = []), 1, "incompatible_manifest"],
    ["five catalogs", (m) => delete m.catalogs["hi-IN"], 1, "incomplete_manifest"],
    [
      "a tag replaced",
      (m) => {
        m.catalogs["hi-in"] = m.catalogs["hi-IN"];
        delete m.catalogs["hi-IN"];
      },
      1,
      "invalid_manifest_catalog",
    ],
    [
      "upper-case hash",
      (m) => (m.catalogs["de-DE"].hash = m.catalogs["de-DE"].hash.toUpperCase()),
      1,
      "invalid_manifest_catalog",
    ],
    ["zero bytes", (m) => (m.catalogs["de-DE"].bytes = 0), 1, "invalid_manifest_catalog"],
    ["too many bytes", (m) => (m.catalogs["de-DE"].bytes = 3_000_001), 1, "invalid_manifest_catalog"],
    ["previous hash short", (m) => (m.previousManifestHash = "abc"), 1, "invalid_manifest_history"],
    ["previous hash valid", (m) => (m.previousManifestHash = "a".repeat(64)), 1, undefined],
    ["rollback of itself", (m) => (m.rollbackOf = 2), 1, "invalid_manifest_history"],
    ["rollback of an earlier revision", (m) => (m.rollbackOf = 1), 1, undefined],
  ];
  for (const [name, change, minimum, error] of cases) {
    const manifest = structuredClone(snapshot.manifest);
    change(manifest);
    assert.deepEqual(checkManifest(manifest, settings, minimum), error ? { ok: false, error } : { ok: true }, name);
  }
  assert.deepEqual(checkManifest(undefined, settings, 1), { ok: false, error: "incompatible_manifest" });
});

test("canonical JSON sorts members by UTF-16 code units, not by UTF-8 bytes", async () => {
  // U+1F600 is the surrogate pair D83D DE00, which sorts before U+FF61 in
  // code units, though its UTF-8 bytes (F0 ...) sort after EF BD A1.
  const value = { "\uff61": 1, "😀": [true, null, 'a"\\\n\u0001'], B: {}, a: { z: 1, y: 2 } };
  assert.equal(canonicalJson(value), '{"B":{},"a":{"y":2,"z":1},"😀":[true,null,"a\\"\\\\\\n\\u0001"],"｡":1}');
  // '{"a":"é"}' is 10 bytes in UTF-8.
  assert.deepEqual(await catalogIntegrity({ a: "é" }), {
    bytes: 10,
    hash: createHash("sha256").update('{"a":"é"}', "utf8").digest("hex"),
  });
});
