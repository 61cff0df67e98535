import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { canonicalJson, catalogIntegrity } from "../../i18n/check.mjs";
import { testBundle } from "../testing/bundle";
import { memoryStorage } from "../testing/render";
import { builtInSnapshot, type Catalog, type LocaleTag, type Manifest, type Snapshot } from "./bundle";
import { DOWNLOAD_TIMEOUT_MS, readLimitedBody, TranslationCache } from "./translationCache";

const ORIGIN = "https://translations.test/";

let bundle: ReturnType<typeof testBundle>;
beforeAll(() => {
  bundle = testBundle();
});
afterEach(() => vi.useRealTimers());

function scopeKey(tag: string, state: string) {
  return `lumivare.translations.i18n/production/desktop/${bundle.schema}/${tag}/${state}`;
}

/** A snapshot of `tag` at `revision`, with `change` applied to one translation. */
async function revisedSnapshot(tag: LocaleTag, revision: number, change?: [string, string]): Promise<Snapshot> {
  const catalogs: Record<string, Catalog> = {};
  for (const [name, catalog] of Object.entries(bundle.catalogs)) {
    const messages = { ...catalog.messages };
    if (name === tag && change) messages[change[0]] = change[1];
    catalogs[name] = { ...catalog, messages };
  }
  const entries: Manifest["catalogs"] = {};
  for (const [name, catalog] of Object.entries(catalogs)) entries[name] = await catalogIntegrity(catalog);
  return { catalog: catalogs[tag]!, manifest: { ...bundle.manifest, revision, catalogs: entries } };
}

function cacheFor(
  tag: LocaleTag,
  options: { storage?: ReturnType<typeof memoryStorage>; fetch?: typeof fetch; now?: () => number } = {},
) {
  const storage = options.storage ?? memoryStorage();
  const cache = new TranslationCache({
    environment: bundle.environment,
    schema: bundle.schema,
    locale: tag,
    source: bundle.catalogs["en-US"]!.messages,
    builtIn: builtInSnapshot(bundle, tag),
    origin: ORIGIN,
    storage,
    ...(options.fetch ? { fetch: options.fetch } : {}),
    ...(options.now ? { now: options.now } : {}),
  });
  return { cache, storage };
}

function json(value: unknown, init: ResponseInit = {}) {
  return new Response(typeof value === "string" ? value : JSON.stringify(value), { status: 200, ...init });
}

/** A fetch that answers by URL and records every request. */
function fakeFetch(routes: Record<string, () => Response | Promise<Response>>) {
  const requests: Array<{ url: string; init: RequestInit | undefined }> = [];
  const fetcher = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    requests.push({ url: String(url), init });
    const route = Object.entries(routes).find(([suffix]) => String(url).endsWith(suffix));
    if (!route) return new Response("", { status: 404 });
    return route[1]();
  });
  return { fetcher: fetcher as unknown as typeof fetch, requests };
}

describe("reading stored snapshots at start-up", () => {
  it("takes the highest valid revision and saves it as active", async () => {
    const pending = await revisedSnapshot("de-DE", 3, ["Settings", "Einstellungen (3)"]);
    const active = await revisedSnapshot("de-DE", 2, ["Settings", "Einstellungen (2)"]);
    const storage = memoryStorage({
      [scopeKey("de-DE", "pending")]: canonicalJson(pending),
      [scopeKey("de-DE", "active")]: canonicalJson(active),
    });
    const { cache } = cacheFor("de-DE", { storage });
    const snapshot = await cache.initialize();
    expect(snapshot.catalog.messages.Settings).toBe("Einstellungen (3)");
    expect(cache.latestRevision).toBe(3);
    expect(storage.data.get(scopeKey("de-DE", "active"))).toBe(canonicalJson(pending));
    // Every caller shares the one reading.
    expect(await cache.initialize()).toBe(snapshot);
  });

  it.each<[string, (text: string) => string]>([
    ["not JSON", () => "{"],
    ["a repeated key", (text) => text.replace(/^\{/, '{"catalog":1,')],
    ["one byte off its manifest", (text) => text.replace("Einstellungen (5)", "Einstellungen (6)")],
    ["longer than the limit", () => " ".repeat(3_000_001)],
  ])("passes over a stored snapshot that is %s", async (_name, spoil) => {
    const stored = await revisedSnapshot("de-DE", 5, ["Settings", "Einstellungen (5)"]);
    const storage = memoryStorage({ [scopeKey("de-DE", "pending")]: spoil(canonicalJson(stored)) });
    const { cache } = cacheFor("de-DE", { storage });
    const snapshot = await cache.initialize();
    expect(snapshot.catalog.messages.Settings).toBe(bundle.catalogs["de-DE"]!.messages.Settings);
    expect(cache.latestRevision).toBe(1);
  });
});

describe("refreshing from the translation service", () => {
  it("stages a newer approved catalog as pending for the next start", async () => {
    const next = await revisedSnapshot("fr-FR", 2, ["Settings", "Réglages"]);
    const hash = next.manifest.catalogs["fr-FR"]!.hash;
    const { fetcher, requests } = fakeFetch({
      "/manifest.json": () => json(canonicalJson(next.manifest), { headers: { ETag: '"m2"' } }),
      [`/fr-FR/${hash}.json`]: () => json(canonicalJson(next.catalog)),
    });
    const { cache, storage } = cacheFor("fr-FR", { fetch: fetcher });
    await cache.check();
    const base = `https://translations.test/i18n/production/desktop/${bundle.schema}`;
    expect(requests.map((request) => request.url)).toEqual([`${base}/manifest.json`, `${base}/fr-FR/${hash}.json`]);
    for (const request of requests) expect(request.init?.credentials).toBe("omit");
    expect(requests[0]!.init?.headers).toEqual({ "Cache-Control": "max-age=0" });
    expect(cache.staged?.catalog.messages.Settings).toBe("Réglages");
    expect(cache.active.catalog.messages.Settings).toBe(bundle.catalogs["fr-FR"]!.messages.Settings);
    expect(storage.data.get(scopeKey("fr-FR", "pending"))).toBe(canonicalJson(next));
    expect(storage.data.get(scopeKey("fr-FR", "previous"))).toBe(canonicalJson(builtInSnapshot(bundle, "fr-FR")));
    expect(cache.latestRevision).toBe(2);
    expect(cache.etag).toBe('"m2"');
  });

  it("sends the entity tag next time and a 304 changes nothing", async () => {
    const same = builtInSnapshot(bundle, "de-DE");
    let manifestStatus = 200;
    const { fetcher, requests } = fakeFetch({
      "/manifest.json": () =>
        manifestStatus === 304
          ? new Response(null, { status: 304 })
          : json(canonicalJson(same.manifest), { headers: { ETag: '"m1"' } }),
    });
    let now = 1_000_000;
    const { cache, storage } = cacheFor("de-DE", { fetch: fetcher, now: () => now });
    await cache.check();
    expect(requests).toHaveLength(1);
    expect(cache.etag).toBe('"m1"');
    manifestStatus = 304;
    now += 900_000;
    await cache.check();
    expect(requests).toHaveLength(2);
    expect((requests[1]!.init?.headers as Record<string, string>)["If-None-Match"]).toBe('"m1"');
    expect(storage.data.size).toBe(0);
    expect(cache.staged).toBeNull();
  });

  it("starts no second refresh within the interval", async () => {
    const { fetcher, requests } = fakeFetch({});
    let now = 5_000_000;
    const { cache } = cacheFor("en-US", { fetch: fetcher, now: () => now });
    await cache.check();
    now += 899_000;
    await cache.check();
    expect(requests).toHaveLength(1);
    now += 1_000;
    await cache.check();
    expect(requests).toHaveLength(2);
  });

  it.each<[string, (snapshot: Snapshot) => unknown]>([
    [
      "five catalogs",
      (s) => ({ ...s.manifest, catalogs: Object.fromEntries(Object.entries(s.manifest.catalogs).slice(0, 5)) }),
    ],
    ["a revision below the one accepted", (s) => ({ ...s.manifest, revision: 1 })],
    ["another schema", (s) => ({ ...s.manifest, schema: "0".repeat(64) })],
  ])("refuses a manifest with %s", async (_name, spoil) => {
    const next = await revisedSnapshot("es-ES", 4, ["Settings", "Ajustes (4)"]);
    const { fetcher, requests } = fakeFetch({ "/manifest.json": () => json(canonicalJson(spoil(next))) });
    const storage = memoryStorage({
      [scopeKey("es-ES", "active")]: canonicalJson(await revisedSnapshot("es-ES", 2, ["Settings", "Ajustes (2)"])),
    });
    const { cache } = cacheFor("es-ES", { fetch: fetcher, storage });
    await cache.initialize();
    await cache.check();
    expect(requests).toHaveLength(1);
    expect(cache.staged).toBeNull();
    expect(storage.data.has(scopeKey("es-ES", "pending"))).toBe(false);
  });

  it.each<[string, [string, string]]>([
    ["a dropped placeholder", ["Ongoing meetings: {count}", "Réunions en cours"]],
    ["markup", ["Settings", "<b>Paramètres</b>"]],
  ])("refuses a catalog with %s", async (_name, change) => {
    const next = await revisedSnapshot("fr-FR", 2, change);
    const hash = next.manifest.catalogs["fr-FR"]!.hash;
    const { fetcher } = fakeFetch({
      "/manifest.json": () => json(canonicalJson(next.manifest)),
      [`/${hash}.json`]: () => json(canonicalJson(next.catalog)),
    });
    const { cache, storage } = cacheFor("fr-FR", { fetch: fetcher });
    await cache.check();
    expect(cache.staged).toBeNull();
    expect(storage.data.size).toBe(0);
  });

  it("aborts both requests together after 8 seconds", async () => {
    vi.useFakeTimers();
    const next = await revisedSnapshot("hi-IN", 2, ["Settings", "सेटिंग्स (2)"]);
    const signals: AbortSignal[] = [];
    const hanging = (init?: RequestInit) =>
      new Promise<Response>((_resolve, reject) => {
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    const fetcher = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      if (init?.signal) signals.push(init.signal);
      if (String(url).endsWith("/manifest.json")) {
        await new Promise((resolve) => setTimeout(resolve, 5_000));
        return json(canonicalJson(next.manifest));
      }
      return hanging(init);
    }) as unknown as typeof fetch;
    const { cache } = cacheFor("hi-IN", { fetch: fetcher });
    const refresh = cache.check();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(signals).toHaveLength(2);
    expect(signals[0]).toBe(signals[1]);
    expect(signals[1]!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(DOWNLOAD_TIMEOUT_MS - 5_000);
    await refresh;
    expect(signals[1]!.aborted).toBe(true);
    expect(cache.staged).toBeNull();
    expect(cache.pending).toBeNull();
  });
});

describe("readLimitedBody", () => {
  it.each<[string, () => Response, string]>([
    ["a failed status", () => new Response("x", { status: 503 }), "translation_http_503"],
    [
      "a declared length above the limit",
      () => new Response("x", { headers: { "Content-Length": "11" } }),
      "translation_http_200",
    ],
    ["a body that runs past the limit", () => new Response("x".repeat(11)), "translation_too_large"],
    ["invalid UTF-8", () => new Response(new Uint8Array([0x7b, 0xff, 0x7d])), "translation_invalid_utf8"],
  ])("fails on %s", async (_name, response, code) => {
    await expect(readLimitedBody(response(), 10)).rejects.toMatchObject({ code });
  });

  it("drops a leading byte-order mark", async () => {
    expect(await readLimitedBody(new Response(new Uint8Array([0xef, 0xbb, 0xbf, 0x7b, 0x7d])), 10)).toBe("{}");
  });
});
