// The start of the page: the translations and desktop_bootstrap, once, with
// a retry for a failed bootstrap; the system's language changes followed.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

import { loadBundle } from "../i18n/bundle";
import { startTranslations, type TranslationRuntime } from "../i18n/startup";
import { refreshSystemLanguages, translate } from "../i18n/translate";
import { insideDesktopShell, invoke } from "../shared/commands";
import { errorText } from "../shared/errors";
import { leaveCompactForm } from "./leaveCompactForm";
import { appStore, getAppState } from "../shared/store";
import { applyTheme } from "./useAppearance";

const OUTSIDE_SHELL = "Open the installed Lumivare desktop app to sign in securely.";

export async function defaultTranslations(): Promise<TranslationRuntime | null> {
  const bundle = await loadBundle();
  return bundle ? startTranslations(bundle) : null;
}

export interface Bootstrap {
  /** desktop_bootstrap has not answered yet. */
  loading: boolean;
  /** Why the page could not start, shown with a retry. */
  launchError: string;
  /** A desktop_bootstrap is running: a retry waits for it. */
  starting: boolean;
  translationsStarted: boolean;
  translations: RefObject<TranslationRuntime | null>;
  startUp(): Promise<void>;
}

/** `setCompact` hears the compact form the page starts in. */
export function useBootstrap(
  loadTranslations: () => Promise<TranslationRuntime | null>,
  setCompactFlag: (compact: boolean) => void,
): Bootstrap {
  const [loading, setLoading] = useState(true);
  const [launchError, setLaunchError] = useState("");
  const [starting, setStarting] = useState(false);
  // Read and set in the same task as the press, before any render: two
  // quick presses start one bootstrap.
  const running = useRef(false);
  const [translationsStarted, setTranslationsStarted] = useState(false);
  const translations = useRef<TranslationRuntime | null>(null);

  const startUp = useCallback(async () => {
    if (!insideDesktopShell()) {
      setLaunchError(translate(OUTSIDE_SHELL));
      setLoading(false);
      return;
    }
    if (running.current) return;
    running.current = true;
    setStarting(true);
    try {
      const reply = await invoke("desktop_bootstrap");
      performance.mark("lumivare:bootstrap");
      appStore.initialize(reply);
      const storedCompact = reply.preferences?.compact === true;
      setCompactFlag(Boolean(reply.session) && storedCompact);
      if (!reply.session && storedCompact) leaveCompactForm(setCompactFlag);
    } catch (failure) {
      setLaunchError(errorText(failure));
    } finally {
      running.current = false;
      setStarting(false);
    }
    setLoading(false);
  }, [setCompactFlag]);

  useEffect(() => {
    applyTheme(getAppState().preferences.theme);
    let live = true;
    loadTranslations()
      .catch(() => null)
      .then((runtime) => {
        performance.mark("lumivare:translations");
        translations.current = runtime;
        if (live) setTranslationsStarted(true);
      });
    void startUp();
    const onLanguages = () => refreshSystemLanguages();
    window.addEventListener("languagechange", onLanguages);
    return () => {
      live = false;
      window.removeEventListener("languagechange", onLanguages);
    };
  }, [loadTranslations, startUp]);

  return { loading, launchError, starting, translationsStarted, translations, startUp };
}
