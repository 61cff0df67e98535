// DesktopApp: the frame every view lives in. It starts the page, listens to
// the core's events, applies the theme and the locale, and draws the
// header, the compact bar or the tab frame around the views.

import { useEffect, useState } from "react";

import { Button } from "../components/Button";
import { Icon } from "../components/Icon";
import { Notice } from "../components/Notice";
import { ongoingMeetings } from "../features/activity/meetings";
import { currentOwnerKey, isOwned, useLocalRecordings } from "../features/record/localRecordings";
import { useLocalRecordingPolling } from "../features/record/polling";
import { RecordingAnnouncer } from "../features/record/RecordingAnnouncer";
import type { TranslationRuntime } from "../i18n/startup";
import { translate, useI18nVersion } from "../i18n/translate";
import { AppHeader, HeaderActions, HideButton } from "./AppHeader";
import { insideDesktopShell } from "../shared/commands";
import { CompactBar } from "./CompactBar";
import { useAppStore } from "../shared/store";
import { TabFrame } from "./TabFrame";
import { useAppearance } from "./useAppearance";
import { defaultTranslations, useBootstrap } from "./useBootstrap";
import { useFrameActions } from "./useFrameActions";
import { useShellEvents, type QuitBlocked } from "./useShellEvents";
import { askViewShown } from "../shared/views";

export const FIRST_VIEW_MARK = "lumivare:first-view";

export interface DesktopAppProps {
  /** Where the translations come from; the page reads the export's bundle. */
  loadTranslations?: () => Promise<TranslationRuntime | null>;
}

export function DesktopApp({ loadTranslations = defaultTranslations }: DesktopAppProps) {
  useI18nVersion();
  const bootstrap = useAppStore((state) => state.bootstrap);
  const session = useAppStore((state) => state.session);
  const preferences = useAppStore((state) => state.preferences);
  const view = useAppStore((state) => state.view);
  const askTarget = useAppStore((state) => state.askTarget);
  const meetings = useAppStore((state) => state.meetings);

  const [shellNotice, setShellNotice] = useState("");
  const [compact, setCompactFlag] = useState(false);
  // ---- Local recordings: polled for the signed-in owner; the frame reads
  // the running one for the strip, the badge and the compact row. Only the
  // parts it shows are read: the running recording is a new object on every
  // poll (its duration and level move), and the frame re-rendering would
  // re-render every view under it twice a second.
  useLocalRecordingPolling(currentOwnerKey());
  const activeId = useLocalRecordings((state) => (isOwned(state) ? (state.active?.id ?? null) : null));
  const activeTitle = useLocalRecordings((state) => (isOwned(state) ? state.active?.title : undefined));
  const activeState = useLocalRecordings((state) => (isOwned(state) ? state.active?.state : undefined));
  const [quitBlocked, setQuitBlocked] = useState<QuitBlocked | null>(null);
  const shell = insideDesktopShell();

  const { loading, launchError, starting, translationsStarted, translations, startUp } = useBootstrap(
    loadTranslations,
    setCompactFlag,
  );
  const initialized = bootstrap !== null;
  useShellEvents(initialized, shell, { setCompactFlag, setShellNotice, setQuitBlocked });
  useAppearance(preferences, initialized, shell, translations);
  const actions = useFrameActions(compact, setCompactFlag, setShellNotice);

  const launching = loading || !translationsStarted || bootstrap === null;
  useEffect(() => {
    // Read over WebDriver to measure how long the window waits for its first view.
    if (!launching && performance.getEntriesByName(FIRST_VIEW_MARK).length === 0) performance.mark(FIRST_VIEW_MARK);
  }, [launching]);
  if (launching) {
    return (
      <div className="desktop-shell">
        <AppHeader>
          <HideButton shell={shell} onHide={actions.hide} />
        </AppHeader>
        <main className="shell-main launch-state">
          {loading || !translationsStarted ? (
            <output className="muted">{translate("Opening your companion…")}</output>
          ) : (
            <div className="launch-failure">
              <h1>{translate("Your companion is close by.")}</h1>
              <Notice tone="error">{launchError}</Notice>
              {shell && (
                <Button variant="primary" busy={starting} onClick={() => void startUp()}>
                  <Icon name="refresh" />
                  {translate("Try again")}
                </Button>
              )}
            </div>
          )}
          {shellNotice && <Notice tone="error">{shellNotice}</Notice>}
        </main>
      </div>
    );
  }

  const signedIn = session !== null;
  const ongoing = ongoingMeetings(meetings);
  const visibleNotice =
    quitBlocked !== null && shellNotice === quitBlocked.message && activeId !== quitBlocked.id ? "" : shellNotice;

  const shellClasses = ["desktop-shell"];
  if (compact) shellClasses.push("is-compact");
  if (askViewShown(view, signedIn, compact)) shellClasses.push("is-ask-view");

  // The header is the page's banner, beside the main content and not in it.
  return (
    <div className={shellClasses.join(" ")}>
      <AppHeader>
        <HeaderActions
          signedIn={signedIn}
          compact={compact}
          pinned={preferences.pinned}
          shell={shell}
          capabilities={bootstrap.capabilities}
          actions={actions}
        />
      </AppHeader>
      <main className="shell-main">
        {compact && (
          <CompactBar
            notice={visibleNotice}
            activeRecording={activeId === null ? null : { title: activeTitle, state: activeState }}
            firstOngoing={ongoing[0]}
            navigate={actions.navigate}
          />
        )}
        <TabFrame
          view={view}
          compact={compact}
          session={session}
          askTarget={askTarget}
          meetings={meetings}
          liveCount={ongoing.length + (activeId !== null ? 1 : 0)}
          notice={visibleNotice}
          onOpenSite={() => actions.openSite(signedIn)}
        />
        <RecordingAnnouncer />
      </main>
    </div>
  );
}
