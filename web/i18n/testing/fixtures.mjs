// Small catalogs for the tests: four keys with and without placeholders.
import { canonicalJson, catalogIntegrity, sha256Hex } from "../check.mjs";
import { localeTags } from "../locales.mjs";

export const sourceMessages = Object.freeze({
  "Ongoing meetings: {count}": "Ongoing meetings: {count}",
  "Record audio": "Record audio",
  Settings: "Settings",
  "{sent} of {total} sent": "{sent} of {total} sent",
});

export const germanMessages = Object.freeze({
  "Ongoing meetings: {count}": "Laufende Besprechungen: {count}",
  "Record audio": "Audio aufnehmen",
  Settings: "Einstellungen",
  "{sent} of {total} sent": "{sent} von {total} gesendet",
});

/** The six source catalogs: en-US maps to itself, every other to German. */
export function sourceCatalogs() {
  return Object.fromEntries(localeTags.map((tag) => [tag, { ...(tag === "en-US" ? sourceMessages : germanMessages) }]));
}

/** A valid snapshot {catalog, manifest} of `locale` and the settings that accept it. */
export async function validSnapshot(locale = "de-DE", messages = germanMessages) {
  const schema = await sha256Hex(canonicalJson(Object.keys(sourceMessages).sort()));
  const catalogFor = (tag) => ({
    environment: "production",
    format: 1,
    locale: tag,
    messages: tag === locale ? { ...messages } : tag === "en-US" ? { ...sourceMessages } : { ...germanMessages },
    platform: "desktop",
    schema,
  });
  const entries = {};
  for (const tag of localeTags) entries[tag] = await catalogIntegrity(catalogFor(tag));
  const manifest = {
    format: 1,
    environment: "production",
    platform: "desktop",
    schema,
    revision: 2,
    publishedAt: "2025-12-01T00:00:00Z",
    catalogs: entries,
  };
  const settings = { environment: "production", platform: "desktop", schema, locale };
  return { snapshot: { catalog: catalogFor(locale), manifest }, settings };
}
