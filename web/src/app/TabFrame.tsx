// The expanded form of the window: the workspace band, the tabs with the
// Activity badge, the strips of running work, the frame's notice, the views
// and the footer. The signed-in sections stay mounted and hidden while
// another view shows, so each keeps its state.

import { Icon } from "../components/Icon";
import { Notice } from "../components/Notice";
import { Activity } from "../features/activity/Activity";
import { OngoingStrip } from "../features/activity/MeetingStatus";
import { Ask } from "../features/ask/Ask";
import { RecordAudioButton } from "../features/record/RecordAudioButton";
import { RecordingStrip } from "../features/record/RecordingStrip";
import { RecordView } from "../features/record/RecordView";
import { SavedRecordings } from "../features/record/SavedRecordings";
import { About } from "../features/settings/About";
import { Settings } from "../features/settings/Settings";
import { SignIn } from "../features/signin/SignIn";
import { Upload } from "../features/upload/Upload";
import { formatNumber, translate } from "../i18n/translate";
import { labelHoldingShown } from "../shared/format";
import { useRenewedElementRef } from "../shared/renewedElement";
import { ViewShownContext } from "../shared/liveRegions";
import { accountKey } from "../shared/session";
import { appStore } from "../shared/store";
import type { AskTarget, SessionView, ViewName } from "../shared/types";
import { askViewShown, VIEWS, viewEntry } from "../shared/views";

interface TabFrameProps {
  view: ViewName;
  compact: boolean;
  session: SessionView | null;
  askTarget: AskTarget | null;
  meetings: unknown[];
  /** The Activity tab's badge: ongoing meetings plus an active local recording. */
  liveCount: number;
  notice: string;
  onOpenSite(): void;
}

function sectionView(section: ViewName, view: ViewName, compact: boolean) {
  const active = view === section && !compact;
  switch (section) {
    case "record":
      return <RecordView active={active} />;
    case "activity":
      return <Activity shown={active} recordButton={<RecordAudioButton />} savedRecordings={<SavedRecordings />} />;
    case "upload":
      return <Upload active={active} />;
    case "ask":
      return <Ask active={active} />;
    default:
      return null;
  }
}

export function TabFrame({
  view,
  compact,
  session,
  askTarget,
  meetings,
  liveCount,
  notice,
  onOpenSite,
}: TabFrameProps) {
  const signedIn = session !== null;
  const askView = askViewShown(view, signedIn, compact);
  const key = accountKey(session);
  const renewedActivityTab = useRenewedElementRef<HTMLButtonElement>();
  return (
    <div className="expanded-shell" hidden={compact}>
      {/* Folded into the compact form, all of it is hidden. */}
      <ViewShownContext value={!compact}>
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
              {VIEWS.filter((entry) => entry.tab).map(({ name: tab, label }) => {
                const current = tab === view || (tab === "activity" && view === "record");
                const badge = tab === "activity" && liveCount > 0;
                return (
                  <button
                    // Made anew when its count changes, so a screen reader
                    // reads the new name; the focus stays on it.
                    key={badge ? `${tab}:${liveCount}` : tab}
                    ref={tab === "activity" ? renewedActivityTab : undefined}
                    type="button"
                    className={current ? "tab is-current" : "tab"}
                    aria-current={current ? "page" : undefined}
                    onClick={() => appStore.setView(tab)}
                  >
                    {translate(label)}
                    {badge && (
                      // Read as its words, which follow the count; the figure
                      // alone is what the eye gets.
                      <span
                        className="tab-live-badge"
                        title={translate("Ongoing meetings: {count}", { count: liveCount })}
                      >
                        <span className="status-dot" aria-hidden="true" />
                        <span className="sr-only"> {translate("Ongoing meetings: {count}", { count: liveCount })}</span>
                        <span aria-hidden="true">{formatNumber(liveCount)}</span>
                      </span>
                    )}
                  </button>
                );
              })}
            </nav>
            {view !== "record" && <RecordingStrip />}
            {viewEntry(view).ongoingStrip && <OngoingStrip meetings={meetings} />}
          </>
        )}
        {notice && (
          <Notice tone="error" className="shell-notice">
            {notice}
          </Notice>
        )}
        <div className={askView ? "view-container view-container-ask" : "view-container"}>
          {!signedIn && viewEntry(view).kept && <SignIn />}
          {signedIn &&
            VIEWS.filter((entry) => entry.kept).map(({ name: section, label }) => (
              <section
                key={section === "ask" ? `${section}:${key}:${askTarget?.requestKey ?? 0}` : `${section}:${key}`}
                className={section === "ask" ? "view-section ask-section" : "view-section"}
                aria-label={translate(label)}
                data-view={section}
                hidden={view !== section}
              >
                <ViewShownContext value={!compact && view === section}>
                  {sectionView(section, view, compact)}
                </ViewShownContext>
              </section>
            ))}
          {view === "settings" && <Settings />}
          {view === "about" && <About />}
        </div>
        <footer className="app-footer">
          <button
            type="button"
            className="text-button"
            aria-label={labelHoldingShown(translate("Open Lumivare"), translate("Open Lumivare in your browser"))}
            title={translate("Open Lumivare in your browser")}
            onClick={onOpenSite}
          >
            {translate("Open Lumivare")}
            <Icon name="external" />
          </button>
        </footer>
      </ViewShownContext>
    </div>
  );
}
