// The theme and the locale of the page: the root's attributes always, and
// the core told of the stored theme once it is known and of every change
// after that, and of the locale shown once the translations are ready.

import { useEffect, useRef, type RefObject } from "react";

import type { TranslationRuntime } from "../i18n/startup";
import { effectiveLocale, setLocalePreference, textDirection, translationsReady } from "../i18n/translate";
import { announceLocale, insideDesktopShell, invoke } from "../shared/commands";
import type { Preferences } from "../shared/types";

/** Sets the root's theme; the style sheet picks the tokens from it. */
export function applyTheme(theme: string): void {
  document.documentElement.dataset.theme = theme;
}

export function useAppearance(
  preferences: Preferences,
  initialized: boolean,
  shell: boolean,
  translations: RefObject<TranslationRuntime | null>,
): void {
  const sentTheme = useRef<string | null>(null);
  useEffect(() => {
    applyTheme(preferences.theme);
    if (!initialized || !shell || sentTheme.current === preferences.theme) return;
    sentTheme.current = preferences.theme;
    invoke("desktop_set_theme", { theme: preferences.theme }).catch(() => {});
  }, [preferences.theme, initialized, shell]);

  useEffect(() => setLocalePreference(preferences.locale || "system"), [preferences.locale]);
  const locale = effectiveLocale();
  const ready = translationsReady();
  useEffect(() => {
    const root = document.documentElement;
    root.lang = locale;
    root.dir = textDirection(locale);
    if (!ready) return;
    void translations.current?.caches.get(locale)?.check();
    if (insideDesktopShell()) announceLocale(locale).catch(() => {});
  }, [locale, ready, translations]);
}
