// One locale's catalog in use and its refresh from the translation
// service. A downloaded catalog passes the same checks as the built-in one,
// is kept in local storage as "pending" and takes effect at the next start;
// the catalog in use never changes while the page runs.

import { canonicalJson, checkCatalog, checkManifest } from "../../i18n/check.mjs";
import { MAX_TRANSLATION_BYTES, parseStrictJson } from "../../i18n/strict-json.mjs";
import type { LocaleTag, Manifest, Messages, Snapshot } from "./bundle";

export const REFRESH_INTERVAL_MS = 900_000;
const MINIMUM_INTERVAL_MS = 60_000;
/** One abort timer covers the manifest and the catalog request together. */
export const DOWNLOAD_TIMEOUT_MS = 8_000;
const STORAGE_PREFIX = "lumivare.translations.";
const STATES = ["pending", "active", "previous"] as const;
type StoredState = (typeof STATES)[number];

/** Asynchronous access to where snapshots are kept (local storage in the page). */
export interface SnapshotStorage {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
}

export function localSnapshotStorage(storage: Storage | undefined = globalThis.localStorage): SnapshotStorage {
  return {
    get: async (key) => (storage ? storage.getItem(key) : null),
    set: async (key, value) => {
      if (!storage) throw new Error("storage unavailable");
      storage.setItem(key, value);
    },
  };
}

export interface CacheSettings {
  environment: string;
  schema: string;
  locale: LocaleTag;
  source: Messages;
  builtIn: Snapshot;
  origin: string;
  storage: SnapshotStorage;
  intervalMs?: number;
  fetch?: typeof fetch;
  now?: () => number;
}

/** A failure of a refresh step; never shown to the user. */
export class TranslationFailure extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

const LOWER_HEX_64 = /^[0-9a-f]{64}$/;

export function translationScope(environment: string, platform: string, schema: string): string {
  if (
    (environment !== "uat" && environment !== "production") ||
    (platform !== "web" && platform !== "mobile" && platform !== "desktop") ||
    !LOWER_HEX_64.test(schema)
  ) {
    throw new TranslationFailure("invalid_translation_scope");
  }
  return `i18n/${environment}/${platform}/${schema}`;
}

/**
 * Reads a response body of at most `limit` bytes as strict UTF-8 (a
 * leading byte-order mark is dropped). The reading is cancelled in every
 * case, so an oversized body is never read to its end.
 */
export async function readLimitedBody(response: Response, limit: number): Promise<string> {
  const declared = response.headers.get("Content-Length");
  if (!response.ok || (declared !== null && Number(declared) > limit) || !response.body) {
    throw new TranslationFailure(`translation_http_${response.status}`);
  }
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) throw new TranslationFailure("translation_too_large");
      chunks.push(value);
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new TranslationFailure("translation_invalid_utf8");
  }
}

function strictJson(text: string): unknown {
  const parsed = parseStrictJson(text);
  if (!parsed.ok) throw new TranslationFailure(parsed.error);
  return parsed.value;
}

function catalogHash(manifest: Manifest, tag: string): string | undefined {
  return Object.hasOwn(manifest.catalogs, tag) ? manifest.catalogs[tag]?.hash : undefined;
}

export class TranslationCache {
  active: Snapshot;
  latestRevision: number;
  staged: Snapshot | null = null;
  lastCheck = 0;
  etag: string | null = null;
  pending: Promise<void> | null = null;
  private initialization: Promise<Snapshot> | null = null;
  private readonly builtInRevision: number;
  private readonly settings: { environment: string; platform: string; schema: string; locale: LocaleTag };

  constructor(private readonly options: CacheSettings) {
    this.active = options.builtIn;
    this.builtInRevision = options.builtIn.manifest.revision;
    this.latestRevision = this.builtInRevision;
    this.settings = {
      environment: options.environment,
      platform: "desktop",
      schema: options.schema,
      locale: options.locale,
    };
  }

  private storageKey(state: StoredState): string {
    const { environment, platform, schema, locale } = this.settings;
    return `${STORAGE_PREFIX}i18n/${environment}/${platform}/${schema}/${locale}/${state}`;
  }

  private now(): number {
    return (this.options.now ?? Date.now)();
  }

  /** Reads local storage once; every caller shares the one reading. */
  initialize(): Promise<Snapshot> {
    this.initialization ??= this.readStored();
    return this.initialization;
  }

  private async readStored(): Promise<Snapshot> {
    const texts = await Promise.all(
      STATES.map((state) => this.options.storage.get(this.storageKey(state)).catch(() => null)),
    );
    const candidates: Array<{ value: Record<string, unknown>; revision: number }> = [];
    for (const text of texts) {
      if (typeof text !== "string" || text.length > MAX_TRANSLATION_BYTES) continue;
      const parsed = parseStrictJson(text);
      if (!parsed.ok || typeof parsed.value !== "object" || parsed.value === null) continue;
      const value = parsed.value as Record<string, unknown>;
      if (!checkManifest(value.manifest, this.settings, this.builtInRevision).ok) continue;
      candidates.push({ value, revision: (value.manifest as Manifest).revision });
    }
    // Array.prototype.sort is stable: equal revisions keep the order
    // pending, active, previous.
    candidates.sort((a, b) => b.revision - a.revision);
    for (const candidate of candidates) {
      const checked = await checkCatalog(candidate.value, this.settings, this.options.source, this.builtInRevision);
      if (!checked.ok) continue;
      this.active = checked.snapshot as Snapshot;
      this.latestRevision = Math.max(this.latestRevision, candidate.revision);
      await this.options.storage.set(this.storageKey("active"), canonicalJson(this.active)).catch(() => {});
      break;
    }
    return this.active;
  }

  /** Starts a refresh unless one runs or the last one began too recently. */
  check(): Promise<void> {
    if (this.pending) return this.pending;
    const interval = Math.max(this.options.intervalMs ?? REFRESH_INTERVAL_MS, MINIMUM_INTERVAL_MS);
    const now = this.now();
    if (this.lastCheck !== 0 && now - this.lastCheck < interval) return Promise.resolve();
    this.lastCheck = now;
    const run = this.download()
      .catch(() => {})
      .finally(() => {
        if (this.pending === run) this.pending = null;
      });
    this.pending = run;
    return run;
  }

  private async download(): Promise<void> {
    const { environment, platform, schema, locale } = this.settings;
    const base = `${this.options.origin.replace(/\/+$/, "")}/${translationScope(environment, platform, schema)}`;
    const fetcher = this.options.fetch ?? globalThis.fetch.bind(globalThis);
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), DOWNLOAD_TIMEOUT_MS);
    try {
      const headers: Record<string, string> = { "Cache-Control": "max-age=0" };
      if (this.etag !== null) headers["If-None-Match"] = this.etag;
      const response = await fetcher(`${base}/manifest.json`, {
        credentials: "omit",
        headers,
        signal: controller.signal,
      });
      if (response.status === 304) return;
      const manifestValue = strictJson(await readLimitedBody(response, MAX_TRANSLATION_BYTES));
      const minimum = Math.max(this.builtInRevision, this.latestRevision);
      const manifestCheck = checkManifest(manifestValue, this.settings, minimum);
      if (!manifestCheck.ok) throw new TranslationFailure(manifestCheck.error);
      const manifest = manifestValue as Manifest;
      const responseEtag = response.headers.get("ETag");
      const hash = catalogHash(manifest, locale) as string;
      if (hash === catalogHash(this.active.manifest, locale) && manifest.revision === this.active.manifest.revision) {
        this.etag = responseEtag;
        return;
      }
      if (this.staged && this.staged.manifest.revision === manifest.revision) return;
      let catalog: unknown = [this.staged, this.active].find(
        (snapshot) => snapshot && catalogHash(snapshot.manifest, locale) === hash,
      )?.catalog;
      if (catalog === undefined) {
        const catalogResponse = await fetcher(`${base}/${locale}/${hash}.json`, {
          credentials: "omit",
          signal: controller.signal,
        });
        catalog = strictJson(await readLimitedBody(catalogResponse, MAX_TRANSLATION_BYTES));
      }
      const checked = await checkCatalog(
        { manifest, catalog },
        this.settings,
        this.options.source,
        this.latestRevision,
      );
      if (!checked.ok) throw new TranslationFailure(checked.error);
      const snapshot = checked.snapshot as Snapshot;
      const superseded = this.staged ?? this.active;
      await this.options.storage.set(this.storageKey("previous"), canonicalJson(superseded)).catch(() => {});
      await this.options.storage.set(this.storageKey("pending"), canonicalJson(snapshot)).catch(() => {});
      this.staged = snapshot;
      this.latestRevision = manifest.revision;
      this.etag = responseEtag;
    } finally {
      clearTimeout(timer);
    }
  }
}
