// Start-up of the translations: the six caches are read in parallel, then
// the effective locale's catalog may be refreshed once per interval.

import { localeTags } from "../../i18n/locales.mjs";
import { builtInSnapshot, type LocaleTag, type Messages, type TranslationBundle } from "./bundle";
import { localSnapshotStorage, TranslationCache, type SnapshotStorage } from "./translationCache";
import { installCatalogs, markTranslationsReady } from "./translate";

declare const __LUMIVARE_TRANSLATIONS_ORIGIN__: string;
declare const __LUMIVARE_TRANSLATIONS_TEST_ORIGIN__: string;

/** The origin the bundle's environment refreshes from (build settings). */
export function translationsOrigin(environment: string): string {
  return environment === "production" ? __LUMIVARE_TRANSLATIONS_ORIGIN__ : __LUMIVARE_TRANSLATIONS_TEST_ORIGIN__;
}

export interface TranslationRuntime {
  caches: ReadonlyMap<LocaleTag, TranslationCache>;
}

export interface TranslationOptions {
  storage?: SnapshotStorage;
  fetch?: typeof fetch;
  now?: () => number;
}

/**
 * Installs the built-in catalogs at once, then reads every locale's stored
 * snapshots; the translations count as ready when all six are read.
 */
export async function startTranslations(
  bundle: TranslationBundle,
  options: TranslationOptions = {},
): Promise<TranslationRuntime> {
  const source = bundle.catalogs["en-US"]?.messages as Messages;
  const builtIn: Partial<Record<LocaleTag, Messages>> = {};
  for (const tag of localeTags) builtIn[tag] = bundle.catalogs[tag]?.messages as Messages;
  installCatalogs(builtIn, source);
  const storage = options.storage ?? localSnapshotStorage();
  const caches = new Map<LocaleTag, TranslationCache>();
  for (const tag of localeTags) {
    caches.set(
      tag,
      new TranslationCache({
        environment: bundle.environment,
        schema: bundle.schema,
        locale: tag,
        source,
        builtIn: builtInSnapshot(bundle, tag),
        origin: translationsOrigin(bundle.environment),
        storage,
        ...(options.fetch ? { fetch: options.fetch } : {}),
        ...(options.now ? { now: options.now } : {}),
      }),
    );
  }
  const inUse: Partial<Record<LocaleTag, Messages>> = {};
  await Promise.all(
    [...caches].map(async ([tag, cache]) => {
      const snapshot = await cache.initialize().catch(() => cache.active);
      inUse[tag] = snapshot.catalog.messages;
    }),
  );
  markTranslationsReady(inUse);
  return { caches };
}
