// Looking texts up in the effective locale's catalog. Every text the
// interface shows goes through `translate` (or `translateMessage` for texts
// that come from the core); all of them are plain text, never markup.

import { useSyncExternalStore } from "react";

import { localeOptions, localeTags } from "../../i18n/locales.mjs";
import type { LocaleTag, Messages } from "./bundle";

export { localeOptions };

interface I18nState {
  /** The catalogs in use, by locale; empty until the bundle is read. */
  catalogs: Partial<Record<LocaleTag, Messages>>;
  /** The source (en-US) keys. */
  source: Messages | null;
  preference: string;
  ready: boolean;
  languages: readonly string[];
}

const state: I18nState = {
  catalogs: {},
  source: null,
  preference: "system",
  ready: false,
  languages: [],
};
let version = 0;
const listeners = new Set<() => void>();
// Reverse lookups (translation -> key) per catalog, made on first use.
const reverseLookups = new WeakMap<Messages, Map<string, string>>();

function changed(): void {
  version += 1;
  for (const listener of listeners) listener();
}

export function subscribeI18n(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Re-renders the calling component when the locale or the catalogs change. */
export function useI18nVersion(): number {
  return useSyncExternalStore(subscribeI18n, () => version);
}

function systemLanguages(): readonly string[] {
  return typeof navigator === "undefined" ? [] : (navigator.languages ?? [navigator.language]);
}

/** The built-in catalogs; translations are not "ready" until the caches are read. */
export function installCatalogs(catalogs: Partial<Record<LocaleTag, Messages>>, source: Messages | null): void {
  state.catalogs = catalogs;
  state.source = source;
  changed();
}

export function markTranslationsReady(catalogs: Partial<Record<LocaleTag, Messages>>): void {
  state.catalogs = { ...state.catalogs, ...catalogs };
  state.ready = true;
  changed();
}

export function setLocalePreference(preference: string): void {
  if (state.preference === preference) return;
  state.preference = preference;
  changed();
}

/** Called when the system's language list changes. */
export function refreshSystemLanguages(): void {
  state.languages = systemLanguages();
  changed();
}

export function isLocaleTag(value: unknown): value is LocaleTag {
  return typeof value === "string" && (localeTags as readonly string[]).includes(value);
}

/**
 * A preference naming one of the six locales is used as it is; otherwise
 * the system's languages are walked in order, matching a tag exactly
 * (ignoring case) or else by its primary subtag.
 */
export function resolveLocale(preference: string, languages: readonly string[] = systemLanguages()): LocaleTag {
  if (isLocaleTag(preference)) return preference;
  for (const language of languages) {
    const lower = language.replace(/_/g, "-").toLowerCase();
    const exact = localeTags.find((tag) => tag.toLowerCase() === lower);
    if (exact) return exact;
    const primary = lower.split("-")[0];
    const sibling = localeTags.find((tag) => tag.split("-")[0]?.toLowerCase() === primary);
    if (sibling) return sibling;
  }
  return "en-US";
}

export function effectiveLocale(): LocaleTag {
  if (!state.ready && !isLocaleTag(state.preference)) return "en-US";
  return resolveLocale(state.preference, state.languages.length > 0 ? state.languages : systemLanguages());
}

export function translationsReady(): boolean {
  return state.ready;
}

export function textDirection(locale: LocaleTag = effectiveLocale()): "rtl" | "ltr" {
  return locale === "ar-SA" ? "rtl" : "ltr";
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
// Characters that could reorder the text around an inserted value.
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const RIGHT_TO_LEFT = /[\u0590-\u08FF]/;

export type MessageValues = Readonly<Record<string, string | number | undefined>>;

/** Puts values into "{name}" placeholders; right-to-left text isolates them. */
export function formatMessage(text: string, values?: MessageValues): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (placeholder, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined;
    if (value === undefined) return placeholder;
    const clean = String(value).replace(BIDI_CONTROLS, "");
    return RIGHT_TO_LEFT.test(text) || RIGHT_TO_LEFT.test(clean) ? `\u2068${clean}\u2069` : clean;
  });
}

function lookup(messages: Messages | undefined, key: string): string | undefined {
  return messages && Object.hasOwn(messages, key) ? messages[key] : undefined;
}

const numberFormats = new Map<string, Intl.NumberFormat>();

/**
 * A number in the effective locale's own digits (Arabic-Indic digits in
 * Arabic, as its clock times have), without grouping. Durations, sizes,
 * counts and times all go through the locale, so one screen never mixes
 * two digit styles.
 */
export function formatNumber(value: number, options: Intl.NumberFormatOptions = {}): string {
  const locale = effectiveLocale();
  const key = `${locale}\n${JSON.stringify(options)}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, { useGrouping: false, ...options });
    numberFormats.set(key, format);
  }
  return format.format(value);
}

/** The text of `key` in the effective locale (the English key when missing); numbers in its digits. */
export function translate(key: string, values?: MessageValues): string {
  const text = lookup(state.catalogs[effectiveLocale()], key) ?? key;
  if (!values) return text;
  const localized: Record<string, string | undefined> = {};
  for (const [name, value] of Object.entries(values))
    localized[name] = typeof value === "number" ? formatNumber(value) : value;
  return formatMessage(text, localized);
}

const pluralRules = new Map<LocaleTag, Intl.PluralRules>();

/**
 * A count phrase. The catalogs hold no plural syntax, so a count has two
 * keys: the effective locale's plural rules pick `one` for their singular
 * category (1 in English, 0 and 1 in French and Hindi) and `other` for every
 * other; each catalog words the second so that it reads right for any of
 * its remaining categories.
 */
export function translateCount(count: number, one: string, other: string): string {
  const locale = effectiveLocale();
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return translate(rules.select(count) === "one" ? one : other, { count });
}

function reverseLookup(messages: Messages): Map<string, string> {
  let reverse = reverseLookups.get(messages);
  if (!reverse) {
    reverse = new Map();
    for (const key of Object.keys(messages)) {
      const text = messages[key] as string;
      if (!reverse.has(text)) reverse.set(text, key);
    }
    reverseLookups.set(messages, reverse);
  }
  return reverse;
}

/**
 * The translation of a text from elsewhere (the core, or stored already
 * translated) when it is a catalog key or a translation of one; otherwise
 * undefined, so that unknown texts are never shown as they came.
 */
export function translateMessage(text: string): string | undefined {
  if (state.source && Object.hasOwn(state.source, text)) return translate(text);
  for (const { tag } of localeOptions) {
    const messages = state.catalogs[tag];
    const key = messages ? reverseLookup(messages).get(text) : undefined;
    if (key !== undefined) return translate(key);
  }
  return undefined;
}

/** Test hook: back to the state of a fresh page. */
export function resetI18nForTests(): void {
  state.catalogs = {};
  state.source = null;
  state.preference = "system";
  state.ready = false;
  state.languages = [];
  changed();
}
