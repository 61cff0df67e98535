// The translation bundle the program carries: the same file the core reads
// for its menu labels, served to the page as /translations.json.

import { localeTags } from "../../i18n/locales.mjs";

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
 * Reads the bundle's text. It is the build's own output, made and checked
 * with the catalogs and carried byte for byte by the core as well, so the
 * engine's parser serves (the strict reader is for what comes from outside
 * and costs a fifth of a second here). Only the shape the interface relies
 * on is checked; lookups never reach inherited members (Object.hasOwn).
 */
export function readBundle(text: string): TranslationBundle | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  const bundle = value;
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
    // Same request as the page's preload of it, so the early download is used.
    const response = await fetcher("/translations.json");
    if (!response.ok) return null;
    const text = await response.text();
    performance.mark("lumivare:bundle-fetched");
    return readBundle(text);
  } catch {
    return null;
  }
}

/** The snapshot of a locale as the bundle carries it. */
export function builtInSnapshot(bundle: TranslationBundle, tag: LocaleTag): Snapshot {
  return { catalog: bundle.catalogs[tag] as Catalog, manifest: bundle.manifest };
}
