// The live transcript preview: a short panel under the running recording
// and a dialog that pages through the stored live transcript, also for a
// saved recording (the reduced form: only the button and the dialog).

import { useCallback, useEffect, useRef, useState } from "react";

import { invoke, stateAccepts } from "../../shared/commands";
import { formatDuration } from "../../shared/format";
import { useAppStore } from "../../shared/store";
import { pageHidden, usePageVisible } from "../../shared/visibility";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { translate, useI18nVersion } from "../../i18n/translate";
import {
  checkTranscriptPage,
  liveStateLabel,
  mergeSegments,
  PAGE_SIZE,
  pageCount,
  previewText,
  type Segment,
  type TranscriptPage,
} from "./liveTranscriptRules";
import { currentOwnerKey, isOwned, localRecordings, useLocalRecordings } from "./localRecordings";
import type { Recording } from "./recording";

/** What the preview reads of its recording. */
type TranscriptRecording = Pick<Recording, "id" | "state" | "liveRequested" | "liveTranscript">;

interface LiveTranscriptProps {
  recording: TranscriptRecording;
  /** Shown and not compact. */
  active: boolean;
  mayRecord: boolean;
  /** The form of a saved recording: only the button and the viewer. */
  reduced?: boolean;
}

export function LiveTranscript({ recording, active, mayRecord, reduced = false }: LiveTranscriptProps) {
  useI18nVersion();
  const visible = usePageVisible();
  const owned = useLocalRecordings((state) => isOwned(state));
  const busy = useLocalRecordings((state) => state.busy);
  const liveCapability = useAppStore((state) => state.bootstrap?.capabilities?.liveTranscript === true);
  const ownerKey = useLocalRecordings((state) => state.ownerKey);
  const [viewerOpen, setViewerOpen] = useState(false);
  const usable = active && visible && owned;
  useEffect(() => {
    if (!usable) setViewerOpen(false);
  }, [usable]);
  if (recording.liveRequested !== true || !owned) return null;
  const overlay = recording.liveTranscript;
  const viewer = viewerOpen && (
    <TranscriptViewer key={`${ownerKey}:${recording.id}`} recording={recording} onClose={() => setViewerOpen(false)} />
  );
  if (reduced) {
    return (
      <div className="local-live-actions">
        <Button size="small" disabled={!usable} onClick={() => setViewerOpen(true)}>
          {translate("View live transcript")}
          <Icon name="arrow-right" />
        </Button>
        {viewer}
      </div>
    );
  }
  const text = previewText(overlay);
  const retry = async () => {
    await localRecordings.perform("live-retry", () => invoke("capture_retry_live", { id: recording.id }));
  };
  return (
    <section className="local-live-panel" aria-label={translate("Live transcript preview")}>
      <div className="local-live-heading">
        <h2>{translate("Live transcript")}</h2>
        <span className="badge neutral">{translate(liveStateLabel(overlay?.state))}</span>
      </div>
      <ul className="local-live-excerpts">
        {(overlay?.segments ?? []).slice(-3).map((segment, at) => (
          <li key={segment.id ?? at} dir="auto">
            {segment.text ?? ""}
          </li>
        ))}
      </ul>
      {overlay?.partial && (
        <p className="local-live-partial" dir="auto">
          {overlay.partial}
        </p>
      )}
      {text && <p className="muted small">{translate(text)}</p>}
      {overlay?.gap === true && (
        <p className="muted small">
          {translate(
            "Some speech may be missing from this preview. Upload your saved audio for the processed transcript.",
          )}
        </p>
      )}
      <div className="local-live-actions">
        <Button size="small" disabled={!active || !visible} onClick={() => setViewerOpen(true)}>
          {translate("View transcript")}
          <Icon name="arrow-right" />
        </Button>
        {stateAccepts(recording.state, "retry_live") && overlay?.state === "unavailable" && (
          <Button
            size="small"
            busy={busy === "live-retry"}
            disabled={!active || !visible || !mayRecord || !liveCapability || busy !== null}
            onClick={() => void retry()}
          >
            <Icon name="refresh" />
            {translate("Retry live transcript")}
          </Button>
        )}
      </div>
      {viewer}
    </section>
  );
}

interface ViewerState {
  segments: Segment[];
  cursor: number;
  revision: number;
  hasMore: boolean;
  loaded: boolean;
  loading: boolean;
  error: boolean;
  partial: string;
  state: TranscriptPage["state"];
  page: number;
}

function TranscriptViewer({ recording, onClose }: { recording: TranscriptRecording; onClose(): void }) {
  const overlay = recording.liveTranscript;
  const overlayRevision = typeof overlay?.revision === "number" ? overlay.revision : -1;
  const [viewer, setViewer] = useState<ViewerState>(() => ({
    segments: [],
    cursor: 0,
    revision: -1,
    hasMore: false,
    loaded: false,
    loading: false,
    error: false,
    partial: "",
    state: overlay?.state ?? "connecting",
    page: 0,
  }));
  const current = useRef(viewer);
  current.current = viewer;
  const overlayRevisionNow = useRef(overlayRevision);
  overlayRevisionNow.current = overlayRevision;
  // Advanced when the viewer closes: a reply that comes later is dropped.
  const token = useRef(0);
  const ownerAtOpen = useRef(currentOwnerKey());
  useEffect(() => {
    const opened = token.current;
    return () => {
      if (token.current === opened) token.current += 1;
    };
  }, []);

  const load = useCallback(
    async (fromLoadMore: boolean) => {
      const before = current.current;
      if (before.loading || pageHidden() || currentOwnerKey() !== ownerAtOpen.current) return;
      const loadToken = token.current;
      const revisionAtStart = overlayRevisionNow.current;
      const next = { ...before, loading: true };
      current.current = next;
      setViewer(next);
      const settle = (change: (state: ViewerState) => ViewerState) => {
        if (token.current !== loadToken || pageHidden() || currentOwnerKey() !== ownerAtOpen.current) return;
        current.current = change(current.current);
        setViewer(current.current);
      };
      try {
        const reply = await invoke("capture_transcript", { id: recording.id, afterSequence: before.cursor });
        settle((state) => {
          const page = checkTranscriptPage(reply, state.cursor, state.revision, revisionAtStart);
          if (!page) return { ...state, loading: false, error: true };
          const segments = mergeSegments(state.segments, page.segments);
          const added = segments.length > state.segments.length;
          return {
            ...state,
            segments,
            cursor: page.cursor,
            revision: page.revision,
            hasMore: page.hasMore,
            partial: page.partial,
            state: page.state,
            loaded: true,
            loading: false,
            error: false,
            page: fromLoadMore && added ? Math.floor(state.segments.length / PAGE_SIZE) : state.page,
          };
        });
      } catch {
        settle((state) => ({ ...state, loading: false, error: true }));
      }
    },
    [recording.id],
  );

  // Loads by itself while nothing is pending, no error shows, and the
  // overlay moved past what the viewer has.
  useEffect(() => {
    if (viewer.loading || viewer.error || viewer.hasMore) return;
    if (!viewer.loaded || overlayRevision > viewer.revision) void load(false);
  }, [viewer.loading, viewer.error, viewer.hasMore, viewer.loaded, viewer.revision, overlayRevision, load]);

  const pages = pageCount(viewer.segments.length);
  const shownPage = Math.min(viewer.page, pages - 1);
  const lastPage = shownPage === pages - 1;
  const shown = viewer.segments.slice(shownPage * PAGE_SIZE, (shownPage + 1) * PAGE_SIZE);
  const partial = overlayRevision >= viewer.revision ? (overlay?.partial ?? "") : viewer.partial;
  const setPage = (page: number) => {
    current.current = { ...current.current, page };
    setViewer(current.current);
  };

  return (
    <Dialog
      open
      title={translate("Live transcript")}
      description={translate(
        "This preview may be incomplete. The processed recording provides the final transcript used for answers.",
      )}
      onClose={onClose}
    >
      <div className="local-live-viewer">
        <span className="badge neutral">{translate(liveStateLabel(overlay?.state ?? viewer.state))}</span>
        {overlay?.gap === true && (
          <p className="muted small">
            {translate(
              "Some speech may be missing from this preview. Refer to the processed recording for the complete transcript.",
            )}
          </p>
        )}
        {viewer.error && (
          <Notice tone="error">
            {translate("The live transcript could not be loaded. Your saved audio is kept.")}{" "}
            <button type="button" className="link-button" onClick={() => void load(false)}>
              {translate("Try again")}
            </button>
          </Notice>
        )}
        {!viewer.loaded && !viewer.error && <p className="muted">{translate("Loading live transcript…")}</p>}
        {viewer.loaded && viewer.segments.length === 0 && !partial && (
          <p className="muted">
            {translate("No live text was captured. The processed recording provides its transcript separately.")}
          </p>
        )}
        {shown.length > 0 && (
          <ol className="local-live-transcript">
            {shown.map((segment) => (
              <li key={segment.id}>
                {typeof segment.startMs === "number" && Number.isFinite(segment.startMs) && segment.startMs >= 0 && (
                  <span className="local-live-time">{formatDuration(segment.startMs / 1000)}</span>
                )}
                <span dir="auto">{segment.text}</span>
              </li>
            ))}
          </ol>
        )}
        {lastPage && !viewer.hasMore && partial && (
          <p className="local-live-partial" dir="auto">
            {partial}
          </p>
        )}
        {/* Nothing to page through: the empty message stands alone. */}
        {(viewer.segments.length > 0 || viewer.hasMore) && (
          <div className="local-live-pagination">
            <Button size="small" disabled={viewer.loading || shownPage === 0} onClick={() => setPage(shownPage - 1)}>
              <Icon name="chevron-left" />
              {translate("Previous")}
            </Button>
            <span className="small muted">
              {viewer.hasMore
                ? translate("Page {page}", { page: shownPage + 1 })
                : translate("Page {page} of {pages}", { page: shownPage + 1, pages })}
            </span>
            {!lastPage ? (
              <Button size="small" disabled={viewer.loading} onClick={() => setPage(shownPage + 1)}>
                {translate("Next")}
                <Icon name="chevron-right" />
              </Button>
            ) : viewer.hasMore ? (
              <Button size="small" busy={viewer.loading} onClick={() => void load(true)}>
                {translate("Load more")}
              </Button>
            ) : null}
          </div>
        )}
      </div>
    </Dialog>
  );
}
