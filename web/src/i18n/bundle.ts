// The translation bundle the program carries: the same file the core reads
// for its menu labels, served to the page as /translations.json.

import { localeTags } from "../../i18n/locales.mjs";
import { parseStrictJson } from "../../i18n/strict-json.mjs";

export type LocaleTag = "en-US" | "es-ES" | "fr-FR" | "de-DE" | "hi-IN" | "ar-SA";
export type Messages = Readonly<Record<string, string>>;

export interface Manifest {
  format: number;
  environment: string;
  platform: string;
  schema: string;
  revision: number;
  publishedAt: string;
  catalogs: Record<string, { bytes: number; hash: string }>;
  previousManifestHash?: string;
  rollbackOf?: number;
}

export interface Catalog {
  environment: string;
  format: number;
  locale: string;
  messages: Messages;
  platform: string;
  schema: string;
}

/** One locale's catalog with the manifest that lists it. */
export interface Snapshot {
  catalog: Catalog;
  manifest: Manifest;
}

export interface TranslationBundle {
  schema: string;
  environment: string;
  manifest: Manifest;
  catalogs: Record<string, Catalog>;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Reads the bundle's text strictly. Only the shape the interface relies on
 * is checked: the file is produced by the build, which already ran every
 * catalog check on it.
 */
export function readBundle(text: string): TranslationBundle | null {
  const parsed = parseStrictJson(text);
  if (!parsed.ok || !isObject(parsed.value)) return null;
  const bundle = parsed.value;
  if (typeof bundle.schema !== "string" || typeof bundle.environment !== "string") return null;
  if (!isObject(bundle.manifest) || !isObject(bundle.catalogs)) return null;
  const catalogs = bundle.catalogs;
  for (const tag of localeTags) {
    const catalog = catalogs[tag];
    if (!isObject(catalog) || !isObject(catalog.messages)) return null;
  }
  return bundle as unknown as TranslationBundle;
}

/** Fetches and reads the bundle of the export; null when it cannot be used. */
export async function loadBundle(fetcher: typeof fetch = fetch): Promise<TranslationBundle | null> {
  try {
    const response = await fetcher("/translations.json", { credentials: "omit" });
    if (!response.ok) return null;
    return readBundle(await response.text());
  } catch {
    return null;
  }
}

/** The snapshot of a locale as the bundle carries it. */
export function builtInSnapshot(bundle: TranslationBundle, tag: LocaleTag): Snapshot {
  return { catalog: bundle.catalogs[tag] as Catalog, manifest: bundle.manifest };
}
