// DesktopApp: the frame every view lives in. It starts the page with
// desktop_bootstrap, listens to the core's events, applies the theme and
// the locale, draws the header with its menu, folds into the compact form
// and switches between the views.

import { useCallback, useEffect, useRef, useState } from "react";

import { AppMenu, type MenuEntry } from "../components/AppMenu";
import { Button } from "../components/Button";
import { Icon } from "../components/Icon";
import { Notice } from "../components/Notice";
import { Wordmark } from "../components/Wordmark";
import { loadBundle } from "../i18n/bundle";
import { startTranslations, type TranslationRuntime } from "../i18n/startup";
import {
  effectiveLocale,
  formatNumber,
  refreshSystemLanguages,
  setLocalePreference,
  textDirection,
  translate,
  translationsReady,
  useI18nVersion,
} from "../i18n/translate";
import { About } from "../features/settings/About";
import { Activity } from "../features/activity/Activity";
import { Ask } from "../features/ask/Ask";
import { meetingTitle, ongoingMeetings, statusLabel as meetingStatusLabel } from "../features/activity/meetings";
import { OngoingStrip } from "../features/activity/MeetingStatus";
import { Upload } from "../features/upload/Upload";
import { Settings } from "../features/settings/Settings";
import { SignIn } from "../features/signin/SignIn";
import { currentOwnerKey, getLocalRecordings, isOwned, useLocalRecordings } from "../features/record/localRecordings";
import { useLocalRecordingPolling } from "../features/record/polling";
import { RecordAudioButton, RecordingStrip, RecordView, SavedRecordings } from "../features/record/RecordView";
import { announceLocale, insideDesktopShell, invoke, listen, openWeb, setCompact } from "./commands";
import { errorText, warningText } from "./errors";
import { accountKey, capabilityEnabled } from "./shared";
import { appStore, getAppState, useAppStore } from "./store";
import type { BootstrapReply, ViewName } from "./types";

export const FIRST_VIEW_MARK = "lumivare:first-view";
const OUTSIDE_SHELL = "Open the installed Lumivare desktop app to sign in securely.";
const VIEWS: readonly ViewName[] = ["activity", "record", "upload", "ask", "settings", "about"];
const SECTIONS: ReadonlyArray<[ViewName, string]> = [
  ["activity", "Activity"],
  ["record", "Record audio"],
  ["upload", "Upload"],
  ["ask", "Ask"],
];
const TABS: ReadonlyArray<[ViewName, string]> = [
  ["activity", "Activity"],
  ["upload", "Upload"],
  ["ask", "Ask"],
];

function quitBlockedText(reason: unknown): string {
  return reason === "capture_active"
    ? "Stop and save your recording before quitting. You can hide the companion while recording."
    : "An upload is still active. Finish or cancel it before quitting.";
}

/** Sets the root's theme; the style sheet picks the tokens from it. */
function applyTheme(theme: string): void {
  document.documentElement.dataset.theme = theme;
}

export interface DesktopAppProps {
  /** Where the translations come from; the page reads the export's bundle. */
  loadTranslations?: () => Promise<TranslationRuntime | null>;
}

async function defaultTranslations(): Promise<TranslationRuntime | null> {
  const bundle = await loadBundle();
  return bundle ? startTranslations(bundle) : null;
}

export function DesktopApp({ loadTranslations = defaultTranslations }: DesktopAppProps) {
  useI18nVersion();
  const bootstrap = useAppStore((state) => state.bootstrap);
  const session = useAppStore((state) => state.session);
  const preferences = useAppStore((state) => state.preferences);
  const view = useAppStore((state) => state.view);
  const askTarget = useAppStore((state) => state.askTarget);
  const meetings = useAppStore((state) => state.meetings);

  const [loading, setLoading] = useState(true);
  const [launchError, setLaunchError] = useState("");
  const [shellNotice, setShellNotice] = useState("");
  const [compact, setCompactFlag] = useState(false);
  const [translationsStarted, setTranslationsStarted] = useState(false);
  const translations = useRef<TranslationRuntime | null>(null);
  // ---- Local recordings: polled for the signed-in owner; the frame reads
  // the running one for the strip, the badge and the compact row.
  useLocalRecordingPolling(currentOwnerKey());
  const activeRecording = useLocalRecordings((state) => (isOwned(state) ? state.active : null));
  // The quit refusal that named a running recording: its notice hides once
  // that recording is no longer the active one.
  const [quitBlocked, setQuitBlocked] = useState<{ message: string; id: string } | null>(null);
  const sentTheme = useRef<string | null>(null);
  const shell = insideDesktopShell();

  // ---- Start-up.
  const startUp = useCallback(async () => {
    if (!insideDesktopShell()) {
      setLaunchError(translate(OUTSIDE_SHELL));
      setLoading(false);
      return;
    }
    try {
      const reply = await invoke<BootstrapReply>("desktop_bootstrap");
      performance.mark("lumivare:bootstrap");
      appStore.initialize(reply);
      const storedCompact = reply.preferences?.compact === true;
      setCompactFlag(Boolean(reply.session) && storedCompact);
      if (!reply.session && storedCompact) {
        setCompact(false).catch(() => {});
        appStore.setPreferences({ ...getAppState().preferences, compact: false });
      }
    } catch (failure) {
      setLaunchError(errorText(failure));
    }
    setLoading(false);
  }, []);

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

  // ---- Events, once the bootstrap reply is in the store.
  const initialized = bootstrap !== null;
  useEffect(() => {
    if (!initialized || !shell) return undefined;
    const stops: Array<() => Promise<void>> = [];
    let live = true;
    const subscribe = async <T,>(name: string, handle: (payload: T) => void) => {
      try {
        const stop = await listen<T>(name, (event) => handle(event.payload));
        if (live) stops.push(stop);
        else void stop().catch(() => {});
      } catch {
        // A listener that cannot be registered leaves that event unheard.
      }
    };
    void subscribe<{ view?: unknown }>("desktop:navigate", (payload) => {
      const target = payload?.view;
      if (typeof target !== "string" || !(VIEWS as readonly string[]).includes(target)) return;
      appStore.setView(target as ViewName);
      setCompactFlag(false);
      appStore.setPreferences({ ...getAppState().preferences, compact: false });
    });
    void subscribe<{ session?: unknown; notice?: unknown }>("desktop:session", (payload) => {
      if (payload && payload.notice !== undefined && payload.notice !== null) {
        appStore.setSignOutNotice(errorText(payload.notice));
      }
      const next = payload?.session;
      appStore.setSession(typeof next === "object" && next !== null ? (next as never) : null);
    });
    void subscribe<{ message?: unknown }>("desktop:window-error", (payload) =>
      setShellNotice(errorText(payload?.message)),
    );
    void subscribe<null>("desktop:check-updates", () => appStore.requestUpdateCheck());
    void subscribe<{ reason?: unknown }>("desktop:quit-blocked", (payload) => {
      const message = translate(quitBlockedText(payload?.reason));
      setShellNotice(message);
      const recordings = getLocalRecordings();
      const running = payload?.reason === "capture_active" && isOwned(recordings) ? recordings.active : null;
      setQuitBlocked(running ? { message, id: running.id } : null);
    });
    return () => {
      live = false;
      for (const stop of stops) void stop().catch(() => {});
    };
  }, [initialized, shell]);

  // ---- Theme: the root attribute always; the core hears of the stored
  // theme once it is known, and of every change after that.
  useEffect(() => {
    applyTheme(preferences.theme);
    if (!initialized || !shell || sentTheme.current === preferences.theme) return;
    sentTheme.current = preferences.theme;
    invoke("desktop_set_theme", { theme: preferences.theme }).catch(() => {});
  }, [preferences.theme, initialized, shell]);

  // ---- Locale.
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
  }, [locale, ready]);

  // ---- Actions of the header, the menu and the footer.
  const navigate = (target: ViewName) => {
    appStore.setView(target);
    if (compact) void toggleCompact(false);
  };

  const toggleCompact = async (value: boolean) => {
    try {
      await setCompact(value);
      setCompactFlag(value);
      appStore.setPreferences({ ...getAppState().preferences, compact: value });
      setShellNotice("");
    } catch (failure) {
      setShellNotice(errorText(failure));
    }
  };

  const togglePin = async () => {
    const pinned = !getAppState().preferences.pinned;
    try {
      await invoke("desktop_set_pin", { pinned });
      appStore.setPreferences({ ...getAppState().preferences, pinned });
      setShellNotice("");
    } catch (failure) {
      setShellNotice(errorText(failure));
    }
  };

  const signOut = async () => {
    try {
      const reply = await invoke<{ warning?: unknown }>("auth_logout");
      appStore.setSignOutNotice(warningText(reply?.warning));
      setCompact(false).catch(() => {});
      appStore.setSession(null);
      setCompactFlag(false);
      appStore.setPreferences({ ...getAppState().preferences, compact: false });
    } catch (failure) {
      setShellNotice(errorText(failure));
    }
  };

  const hide = () => {
    invoke("desktop_hide").then(
      () => setShellNotice(""),
      (failure: unknown) => setShellNotice(errorText(failure)),
    );
  };

  const quit = () => {
    invoke("desktop_quit").catch((failure: unknown) => setShellNotice(errorText(failure)));
  };

  const footer = () => {
    openWeb(session ? "/dashboard" : "/login").catch((failure: unknown) => setShellNotice(errorText(failure)));
  };

  const hideButton = shell && (
    <Button
      variant="ghost"
      size="icon"
      aria-label={translate("Hide companion")}
      title={translate("Hide companion")}
      onClick={hide}
    >
      <Icon name="minus" />
    </Button>
  );

  const launching = loading || !translationsStarted || bootstrap === null;
  useEffect(() => {
    // Read over WebDriver to measure how long the window waits for its first view.
    if (!launching && performance.getEntriesByName(FIRST_VIEW_MARK).length === 0) performance.mark(FIRST_VIEW_MARK);
  }, [launching]);
  if (launching) {
    return (
      <main className="desktop-shell">
        <header className="app-header">
          <div className="header-brand" role="presentation" data-lumivare-drag-region="deep">
            <Wordmark />
          </div>
          <div className="header-actions" data-lumivare-drag-region="false">
            {hideButton}
          </div>
        </header>
        <section className="launch-state">
          {loading || !translationsStarted ? (
            <output className="muted">{translate("Opening your companion…")}</output>
          ) : (
            <div className="launch-failure">
              <h1>{translate("Your companion is close by.")}</h1>
              <Notice tone="error">{launchError}</Notice>
              {shell && (
                <Button variant="primary" onClick={() => void startUp()}>
                  <Icon name="refresh" />
                  {translate("Try again")}
                </Button>
              )}
            </div>
          )}
          {shellNotice && <Notice tone="error">{shellNotice}</Notice>}
        </section>
      </main>
    );
  }

  const capabilities = bootstrap.capabilities;
  const signedIn = session !== null;
  const askView = signedIn && !compact && view === "ask";
  const key = accountKey(session);
  const menuEntries: MenuEntry[] = [];
  if (signedIn)
    menuEntries.push({
      id: "record",
      label: translate("Record audio"),
      icon: "mic",
      onSelect: () => navigate("record"),
    });
  menuEntries.push(
    { id: "about", label: translate("About Lumivare"), icon: "info", onSelect: () => navigate("about") },
    { id: "settings", label: translate("Settings"), icon: "gear", onSelect: () => navigate("settings") },
    {
      id: "updates",
      label: translate("Check for updates"),
      icon: "refresh",
      onSelect: () => {
        navigate("about");
        appStore.requestUpdateCheck();
      },
    },
  );
  if (signedIn) {
    menuEntries.push({
      id: "logout",
      label: translate("Log out"),
      icon: "log-out",
      danger: true,
      separated: true,
      onSelect: () => void signOut(),
    });
  }
  if (shell)
    menuEntries.push({ id: "quit", label: translate("Quit Lumivare"), icon: "power", separated: true, onSelect: quit });

  // ---- Meetings of the Activity view: badge count, compact line and strip.
  const ongoing = ongoingMeetings(meetings);
  const firstOngoing = ongoing[0];
  const visibleNotice =
    quitBlocked !== null && shellNotice === quitBlocked.message && activeRecording?.id !== quitBlocked.id
      ? ""
      : shellNotice;
  let compactTitle = translate("Ready when you are");
  let compactLine = translate("Capture, upload or ask");
  if (visibleNotice) {
    compactTitle = translate("Companion needs attention");
    compactLine = visibleNotice;
  } else if (activeRecording) {
    compactTitle = activeRecording.title || translate("Untitled recording");
    compactLine = translate(
      activeRecording.state === "paused"
        ? "Recording paused"
        : activeRecording.state === "interrupted"
          ? "Recording interrupted"
          : "Recording audio",
    );
  } else if (firstOngoing) {
    compactTitle = meetingTitle(firstOngoing);
    compactLine = meetingStatusLabel(firstOngoing);
  }
  // The Activity tab's badge: ongoing meetings plus one for an active local recording.
  const liveCount = ongoing.length + (activeRecording ? 1 : 0);

  const shellClasses = ["desktop-shell"];
  if (compact) shellClasses.push("is-compact");
  if (askView) shellClasses.push("is-ask-view");
  const pinned = preferences.pinned;

  return (
    <main className={shellClasses.join(" ")}>
      <header className="app-header">
        <div className="header-brand" role="presentation" data-lumivare-drag-region="deep">
          <Wordmark />
        </div>
        <div className="header-actions" data-lumivare-drag-region="false">
          <Button
            variant="ghost"
            size="icon"
            aria-label={translate(pinned ? "Unpin companion" : "Keep companion on top")}
            title={translate(pinned ? "Unpin" : "Keep on top")}
            aria-pressed={pinned}
            disabled={!capabilityEnabled(capabilities, "pin")}
            onClick={() => void togglePin()}
          >
            <Icon name={pinned ? "pin-off" : "pin"} />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            aria-label={translate("Settings")}
            title={translate("Settings")}
            onClick={() => navigate("settings")}
          >
            <Icon name="gear" />
          </Button>
          <AppMenu entries={menuEntries} />
          {signedIn && (
            <Button
              variant="ghost"
              size="icon"
              aria-label={translate(compact ? "Expand companion" : "Collapse companion")}
              title={translate(compact ? "Expand" : "Collapse")}
              onClick={() => void toggleCompact(!compact)}
            >
              <Icon name={compact ? "chevron-down" : "chevron-up"} />
            </Button>
          )}
          {hideButton}
        </div>
      </header>

      {compact && (
        <div className="compact-content">
          <button
            type="button"
            className={visibleNotice ? "compact-activity needs-attention" : "compact-activity"}
            onClick={() => navigate(activeRecording ? "record" : "activity")}
          >
            <span
              className={
                visibleNotice
                  ? "status-dot attention"
                  : activeRecording || firstOngoing
                    ? "status-dot"
                    : "status-dot idle"
              }
              aria-hidden="true"
            />
            <span className="compact-copy" title={visibleNotice || undefined}>
              <strong dir="auto">{compactTitle}</strong>
              <span className="small" dir="auto">
                {compactLine}
              </span>
            </span>
            <Icon name="maximize" />
          </button>
          <div className="compact-actions">
            <Button
              variant="ghost"
              size="icon"
              aria-label={translate(activeRecording ? "Show local recording" : "Record audio")}
              title={translate(activeRecording ? "Show local recording" : "Record audio")}
              onClick={() => navigate("record")}
            >
              <Icon name="mic" />
            </Button>
            <Button
              variant="ghost"
              size="icon"
              aria-label={translate("Open Ask")}
              title={translate("Open Ask")}
              onClick={() => navigate("ask")}
            >
              <Icon name="message" />
            </Button>
            <Button
              variant="ghost"
              size="icon"
              aria-label={translate("Upload documents")}
              title={translate("Upload documents")}
              onClick={() => navigate("upload")}
            >
              <Icon name="upload" />
            </Button>
          </div>
        </div>
      )}

      <div className="expanded-shell" hidden={compact}>
        {signedIn && (
          <>
            {/* Hidden on the ask view but keeping its place, so the tabs stay put. */}
            <div
              className={view === "ask" ? "workspace-band is-concealed" : "workspace-band"}
              aria-hidden={view === "ask" || undefined}
            >
              <span className="workspace-indicator" aria-hidden="true" />
              <span dir="auto">{session.workspaceName || translate("Current workspace")}</span>
            </div>
            <nav className="primary-tabs" aria-label={translate("Companion")}>
              {TABS.map(([tab, label]) => {
                const current = tab === view || (tab === "activity" && view === "record");
                return (
                  <button
                    key={tab}
                    type="button"
                    className={current ? "tab is-current" : "tab"}
                    aria-current={current ? "page" : undefined}
                    onClick={() => appStore.setView(tab)}
                  >
                    {translate(label)}
                    {tab === "activity" && liveCount > 0 && (
                      <span
                        className="tab-live-badge"
                        role="img"
                        aria-label={translate("Ongoing meetings: {count}", { count: liveCount })}
                        title={translate("Ongoing meetings: {count}", { count: liveCount })}
                      >
                        <span className="status-dot" aria-hidden="true" />
                        {formatNumber(liveCount)}
                      </span>
                    )}
                  </button>
                );
              })}
            </nav>
            {view !== "record" && <RecordingStrip />}
            {(view === "upload" || view === "settings" || view === "about") && <OngoingStrip meetings={meetings} />}
          </>
        )}
        {visibleNotice && (
          <Notice tone="error" className="shell-notice">
            {visibleNotice}
          </Notice>
        )}
        <div className={askView ? "view-container view-container-ask" : "view-container"}>
          {!signedIn && view !== "settings" && view !== "about" && <SignIn />}
          {signedIn &&
            SECTIONS.map(([section, label]) => (
              <section
                key={section === "ask" ? `${section}:${key}:${askTarget?.requestKey ?? 0}` : `${section}:${key}`}
                className={section === "ask" ? "view-section ask-section" : "view-section"}
                aria-label={translate(label)}
                data-view={section}
                hidden={view !== section}
              >
                {section === "record" && <RecordView active={view === "record" && !compact} />}
                {section === "activity" && (
                  <Activity
                    shown={view === "activity" && !compact}
                    recordButton={<RecordAudioButton />}
                    savedRecordings={<SavedRecordings />}
                  />
                )}
                {section === "upload" && <Upload active={view === "upload" && !compact} />}
                {section === "ask" && <Ask active={view === "ask" && !compact} />}
              </section>
            ))}
          {view === "settings" && <Settings />}
          {view === "about" && <About />}
        </div>
        <footer className="app-footer">
          <button
            type="button"
            className="text-button"
            aria-label={translate("Open Lumivare in your browser")}
            title={translate("Open Lumivare in your browser")}
            onClick={footer}
          >
            {translate("Open Lumivare")}
            <Icon name="external" />
          </button>
        </footer>
      </div>
    </main>
  );
}
