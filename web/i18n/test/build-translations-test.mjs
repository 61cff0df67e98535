import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { access, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { canonicalJson, checkCatalog, sha256Hex } from "../check.mjs";
import { localeTags } from "../locales.mjs";
import { parseStrictJson } from "../strict-json.mjs";
import { sourceCatalogs } from "../testing/fixtures.mjs";

const run = promisify(execFile);
const webFolder = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const generator = path.join(webFolder, "scripts/build-translations.mjs");
const realCatalogs = path.join(webFolder, "i18n/catalogs");
const COUNT = "Ongoing meetings: {count}";

const scratch = await mkdtemp(path.join(os.tmpdir(), "lumivare-translations-"));
after(() => rm(scratch, { recursive: true, force: true }));
let fixtureNumber = 0;

// Writes the six fixture catalogs with `texts` replacing a locale's whole
// file text, and returns the folder.
async function fixtureFolder(change = () => {}, texts = {}) {
  fixtureNumber += 1;
  const folder = await mkdtemp(path.join(scratch, `catalogs-${fixtureNumber}-`));
  const catalogs = sourceCatalogs();
  change(catalogs);
  for (const tag of localeTags) {
    const text = tag in texts ? texts[tag] : `${JSON.stringify(catalogs[tag], null, 2)}\n`;
    if (text !== null) await writeFile(path.join(folder, `${tag}.json`), text);
  }
  return folder;
}

async function generate(catalogFolder) {
  const output = path.join(scratch, `bundle-${fixtureNumber}-${Math.random().toString(16).slice(2)}.json`);
  try {
    const { stderr } = await run(process.execPath, [generator, output, "--catalogs", catalogFolder]);
    return { code: 0, stderr, output, text: await readFile(output, "utf8") };
  } catch (failure) {
    if (typeof failure.code !== "number") throw failure;
    const written = await access(output).then(
      () => true,
      () => false,
    );
    return { code: failure.code, stderr: failure.stderr, written };
  }
}

test("a failing catalog stops the build, naming the locale and its first error", async () => {
  const duplicateKey = '{\n  "Settings": "Paramètres",\n  "Settings": "Réglages"\n}\n';
  const cases = [
    [
      "dropped {count}",
      (c) => (c["de-DE"][COUNT] = "Laufende Besprechungen"),
      {},
      `de-DE failed: invalid_catalog:placeholders:${COUNT}`,
    ],
    ["added tag", (c) => (c["es-ES"].Settings = "<b>Ajustes</b>"), {}, "es-ES failed: invalid_catalog:markup:Settings"],
    ["extra key", (c) => (c["ar-SA"]["Extra text"] = "نص"), {}, "ar-SA failed: invalid_catalog:unsupported:Extra text"],
    ["missing key", (c) => delete c["fr-FR"].Settings, {}, "fr-FR failed: invalid_catalog:missing:Settings"],
    ["U+202E", (c) => (c["hi-IN"].Settings = "सेटिंग्स\u202e"), {}, "hi-IN failed: invalid_catalog:unicode:Settings"],
    [
      "ICU form",
      (c) => (c["de-DE"][COUNT] = "{count, plural, other {#}}"),
      {},
      `de-DE failed: invalid_catalog:placeholders:${COUNT}`,
    ],
    ["duplicate key", () => {}, { "fr-FR": duplicateKey }, "fr-FR failed: duplicate_or_invalid_key"],
    ["not JSON", () => {}, { "es-ES": "{" }, "es-ES failed: invalid_json"],
    ["a list", () => {}, { "es-ES": "[]" }, "es-ES failed: invalid_messages"],
    ["absent file", () => {}, { "hi-IN": null }, "hi-IN failed: unreadable:"],
    ["source reworded", (c) => (c["en-US"].Settings = "Preferences"), {}, "en-US failed: source_identity:Settings"],
  ];
  for (const [name, change, texts, expected] of cases) {
    const result = await generate(await fixtureFolder(change, texts));
    assert.equal(result.code, 1, name);
    assert.match(
      result.stderr.split("\n")[0],
      new RegExp(`catalog ${expected.replace(/[{}.*+?()[\]\\]/g, "\\$&")}`),
      name,
    );
    assert.equal(result.written, false, name);
  }
});

test("invalid UTF-8 in a source file is refused", async () => {
  const folder = await fixtureFolder();
  await writeFile(path.join(folder, "de-DE.json"), Buffer.from([0x7b, 0x22, 0xc3, 0x28, 0x22, 0x3a, 0x31, 0x7d]));
  const result = await generate(folder);
  assert.equal(result.code, 1);
  assert.match(result.stderr, /catalog de-DE failed: invalid_utf8/);
});

test("every further error is listed after the first", async () => {
  const result = await generate(
    await fixtureFolder((c) => {
      c["de-DE"].Settings = "";
      c["de-DE"]["Record audio"] = "<i>Audio</i>";
    }),
  );
  assert.equal(result.code, 1);
  assert.match(
    result.stderr,
    /catalog de-DE failed: invalid_catalog:markup:Record audio\n  1 more error\(s\) in de-DE:\n    invalid_catalog:missing:Settings\n/,
  );
});

// The bundle of the six reviewed catalogs, generated once for the tests below.
const real = await generate(realCatalogs);

test("the six reviewed catalogs pass and give a bundle the interface accepts", async () => {
  assert.equal(real.code, 0, real.stderr);
  const parsed = parseStrictJson(real.text);
  assert.ok(parsed.ok);
  const bundle = parsed.value;
  assert.deepEqual(Object.keys(bundle), ["schema", "manifest", "catalogs", "synchronized", "environment"]);
  assert.equal(bundle.environment, "production");
  assert.equal(bundle.synchronized, true);

  const source = bundle.catalogs["en-US"].messages;
  const keys = Object.keys(source);
  assert.equal(keys.length, 575);
  assert.equal(bundle.schema, await sha256Hex(canonicalJson([...keys].sort())));
  assert.deepEqual(
    { ...bundle.manifest, catalogs: undefined },
    {
      format: 1,
      environment: "production",
      platform: "desktop",
      schema: bundle.schema,
      revision: 1,
      publishedAt: "2025-12-01T00:00:00Z",
      catalogs: undefined,
    },
  );
  assert.deepEqual(Object.keys(bundle.catalogs), [...localeTags].sort());

  for (const locale of localeTags) {
    const catalog = bundle.catalogs[locale];
    assert.deepEqual(Object.keys(catalog.messages), keys, locale);
    // The bundle carries each catalog as its canonical text, so the bytes
    // the manifest describes are the bytes in the file.
    assert.ok(real.text.includes(`"${locale}":${canonicalJson(catalog)}`), locale);
    const settings = { environment: "production", platform: "desktop", schema: bundle.schema, locale };
    const result = await checkCatalog({ catalog, manifest: bundle.manifest }, settings, source, 1);
    assert.deepEqual(result.ok ? "accepted" : result.error, "accepted", locale);
  }
  for (const key of keys) assert.equal(source[key], key);
});

test("a one-byte change to a real catalog fails against the bundle's manifest", async () => {
  const bundle = JSON.parse(real.text);
  const catalog = bundle.catalogs["de-DE"];
  catalog.messages.Settings = `${catalog.messages.Settings.slice(0, -1)}X`;
  const settings = { environment: "production", platform: "desktop", schema: bundle.schema, locale: "de-DE" };
  const result = await checkCatalog(
    { catalog, manifest: bundle.manifest },
    settings,
    bundle.catalogs["en-US"].messages,
    1,
  );
  assert.deepEqual(result, { ok: false, error: "catalog_integrity" });
});

test("the same catalogs give the same bytes; reordered source files too", async () => {
  const again = await generate(realCatalogs);
  assert.equal(again.text, real.text);

  const reordered = await fixtureFolder((catalogs) => {
    for (const tag of localeTags) {
      catalogs[tag] = Object.fromEntries(Object.entries(catalogs[tag]).reverse());
    }
  });
  const first = await generate(await fixtureFolder());
  const second = await generate(reordered);
  assert.equal(first.code, 0);
  assert.equal(second.text, first.text);
});
