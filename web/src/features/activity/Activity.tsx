// Activity: the home screen. The two ways to capture, the saved recordings
// (placed by the frame), and the meeting assistant's sessions: ongoing and
// recent ones, upcoming calendar meetings, the dispatch dialog and the
// meeting detail. The frame keeps this view mounted while other views are
// shown, so its meeting loads also feed the badge, the strip and the
// compact line.

import { useCallback, useEffect, useReducer, useRef, useState, type ReactNode } from "react";

import { apiRequest, openWeb } from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { formatDuration } from "../../shared/format";
import { listFrom, text } from "../../shared/replies";
import { mayCaptureRole } from "../../shared/roles";
import { appStore, getAppState, useAppStore } from "../../shared/store";
import type { SessionView } from "../../shared/types";
import { formatClock } from "../../shared/format";
import { usePageVisible } from "../../shared/visibility";
import { Button } from "../../components/Button";
import { IconButton } from "../../components/IconButton";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { effectiveLocale, formatNumber, translate, useI18nVersion } from "../../i18n/translate";
import "./activity.css";
import { activityReducer, initialActivity, type Read } from "./activityState";
import { DispatchDialog, type DispatchRequest } from "./DispatchDialog";
import { MeetingDetail } from "./MeetingDetail";
import { StatusBadge } from "./MeetingStatus";
import {
  clockRuns,
  durationFrom,
  elapsedText,
  isHttpsLink,
  isOngoing,
  meetingTitle,
  platformName,
  stageLine,
  statusLabel,
  type MeetingSession,
  type RecordingDuration,
  type UpcomingMeeting,
} from "./meetings";

const POLL_MS = 15_000;

export interface ActivityProps {
  /** Whether the Activity view is the one shown (not compact). */
  shown: boolean;
  // ---- Placed by the frame: the "Record audio" button and the list of
  // recordings saved on this device come from the Record view's files.
  recordButton?: ReactNode;
  savedRecordings?: ReactNode;
}

function identity(session: SessionView | null): string {
  if (!session) return "";
  return JSON.stringify([session.accountId, session.user?.id ?? "", session.user?.email ?? ""]);
}

function asMeetings(list: unknown[]): MeetingSession[] {
  return list.filter((item): item is MeetingSession => typeof item === "object" && item !== null);
}

export function Activity({ shown, recordButton, savedRecordings }: ActivityProps) {
  useI18nVersion();
  const session = useAppStore((state) => state.session);
  const meetings = useAppStore((state) => state.meetings) as MeetingSession[];
  const visible = usePageVisible();
  const role = session?.role;
  const roleMayCapture = mayCaptureRole(role);

  const [state, emit] = useReducer(activityReducer, initialActivity);
  const { tab, loading, error, lastUpdate, upcoming, platforms, platformError, stopAccepted, busy } = state;
  const detail = state.detail?.meeting ?? null;
  // A ready meeting's recording duration, by meeting and recording; and the clock.
  const [durations, setDurations] = useState<Record<string, RecordingDuration>>({});
  const [now, setNow] = useState(() => Date.now());

  const mounted = useRef(true);
  const started = useRef(identity(getAppState().session));
  const loadToken = useRef(0);
  const loadInFlight = useRef(0);
  const busyRef = useRef(false);
  const detailRef = useRef<MeetingSession | null>(null);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  detailRef.current = detail;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const sameSession = () => identity(getAppState().session) === started.current;
  const platformEnabled = platforms.some(
    (item) => typeof item === "object" && item !== null && (item as { enabled?: unknown }).enabled === true,
  );
  const mayCapture = roleMayCapture && platformEnabled;

  // ---- Loading (three reads, each failing alone).
  const load = useCallback(async () => {
    loadToken.current += 1;
    const token = loadToken.current;
    loadInFlight.current = token;
    const capture = mayCaptureRole(getAppState().session?.role);
    const [sessions, upcomingReply, platformReply] = await Promise.allSettled([
      apiRequest("meeting_sessions", { limit: 30 }),
      apiRequest("upcoming_meetings", { limit: 20 }),
      capture ? apiRequest("meeting_capabilities", {}) : Promise.resolve({ platforms: [] }),
    ]);
    if (loadInFlight.current === token) loadInFlight.current = 0;
    if (!mounted.current || token !== loadToken.current || !sameSession()) return;
    const read = <T,>(result: PromiseSettledResult<unknown>, value: (reply: unknown) => T): Read<T> =>
      result.status === "fulfilled"
        ? { ok: true, value: value(result.value) }
        : { ok: false, error: errorText(result.reason) };
    const listed = read(sessions, (reply) => asMeetings(listFrom(reply, "sessions")));
    if (listed.ok) appStore.setMeetings(listed.value);
    emit({
      type: "loaded",
      at: Date.now(),
      sessions: listed,
      platforms: read(platformReply, (reply) => listFrom(reply, "platforms")),
      upcoming: read(upcomingReply, (reply) =>
        listFrom<UpcomingMeeting>(reply, "meetings").filter((item) => typeof item === "object" && item !== null),
      ),
    });
    // sameSession is read from the store each time; nothing to depend on.
  }, []);

  // ---- Schedule: at once, then every 15 s while visible; a tab switch restarts it.
  const hasSession = session !== null;
  useEffect(() => {
    if (!hasSession || !visible) return undefined;
    void load();
    const timer = setInterval(() => {
      if (loadInFlight.current === 0) void load();
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [hasSession, visible, tab, load]);

  // ---- Leaving the view ends the dialogs, the detail and the confirmation.
  useEffect(() => {
    if (!shown) emit({ type: "left" });
  }, [shown]);

  // ---- The detail's own read while it is open.
  const detailId = text(detail?.id);
  useEffect(() => {
    if (detailId === "" || !shown || !visible) return undefined;
    let live = true;
    let running = false;
    const read = async () => {
      if (running) return;
      running = true;
      try {
        const reply = (await apiRequest("meeting_session", { id: detailId })) as {
          session?: MeetingSession;
          events?: unknown;
        };
        if (!live || !mounted.current || !sameSession() || text(detailRef.current?.id) !== detailId) return;
        const next = reply?.session;
        if (!next || typeof next !== "object" || next.id !== detailId) return;
        emit({ type: "detailRead", meeting: next, events: Array.isArray(reply.events) ? reply.events : [] });
      } catch (failure) {
        if (live && mounted.current) emit({ type: "detailFailed", error: errorText(failure) });
      } finally {
        running = false;
      }
    };
    void read();
    const timer = setInterval(() => void read(), POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [detailId, shown, visible]);

  // ---- A ready meeting's recording duration, read once per meeting and recording.
  const readyKey =
    detail && text(detail.state) === "ready" && text(detail.recordingId) !== ""
      ? `${detailId}\n${text(detail.recordingId)}`
      : "";
  useEffect(() => {
    if (readyKey === "" || durations[readyKey]) return;
    const recordingId = readyKey.split("\n")[1] as string;
    setDurations((known) => ({ ...known, [readyKey]: { read: false } }));
    apiRequest("recording", { id: recordingId }).then(
      (reply) =>
        mounted.current &&
        sameSession() &&
        setDurations((known) => ({ ...known, [readyKey]: { read: true, ms: durationFrom(reply) } })),
      () =>
        mounted.current &&
        sameSession() &&
        setDurations((known) => ({ ...known, [readyKey]: { read: true, ms: null } })),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readyKey]);

  // ---- The 1 s clock: only for running meetings, while shown and visible.
  const ongoing = meetings.filter(isOngoing);
  const running = ongoing.some(clockRuns) || (detail !== null && clockRuns(detail));
  useEffect(() => {
    if (!running || !shown || !visible) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running, shown, visible]);

  const elapsed = (meeting: MeetingSession) =>
    elapsedText(meeting, now, durations[`${text(meeting.id)}\n${text(meeting.recordingId)}`], formatDuration);

  // ---- Actions.
  const openDetail = (meeting: MeetingSession) => emit({ type: "detailOpened", meeting });
  const closeDetail = useCallback(() => emit({ type: "detailClosed" }), []);
  const openDispatch = (source: string) => emit({ type: "sendOpened", source });

  const send = async (request: DispatchRequest) => {
    if (!mayCapture || busyRef.current) return;
    const chosen = upcoming.find((meeting) => text(meeting.id) === request.source && request.source !== "link");
    const link = chosen ? text(chosen.meetingUrl) : request.link.trim();
    if (!isHttpsLink(link)) {
      emit({ type: "sendFailed", error: translate("Enter a valid HTTPS meeting link.") });
      return;
    }
    if (!request.authorized) {
      emit({ type: "sendFailed", error: translate("Confirm that you are authorized to record this meeting.") });
      return;
    }
    const title = chosen ? text(chosen.title) : request.title.trim();
    const payload: Record<string, unknown> = { meetingUrl: link };
    if (title !== "") payload.title = title;
    if (chosen) {
      payload.eventId = chosen.id;
      payload.calendarConnectionId = chosen.connectionId;
    }
    payload.transcribe = true;
    payload.authorizationConfirmed = true;
    busyRef.current = true;
    emit({ type: "busy", busy: true });
    emit({ type: "sendFailed", error: "" });
    try {
      const reply = (await apiRequest("meeting_dispatch", payload)) as { sessionId?: unknown; state?: unknown };
      if (!mounted.current) return;
      void load();
      emit({ type: "sendClosed" });
      const sessionId = text(reply?.sessionId);
      if (sessionId !== "" && shownRef.current) {
        openDetail({ id: sessionId, state: text(reply?.state) || "created", title: title || undefined });
      }
    } catch (failure) {
      if (mounted.current) emit({ type: "sendFailed", error: errorText(failure) });
    } finally {
      busyRef.current = false;
      if (mounted.current) emit({ type: "busy", busy: false });
    }
  };

  const stop = async () => {
    const meeting = detailRef.current;
    if (!meeting || busyRef.current) return;
    const id = text(meeting.id);
    if (stopAccepted.includes(id) || text(meeting.reason) === "user_stop_pending") return;
    busyRef.current = true;
    emit({ type: "busy", busy: true });
    emit({ type: "detailFailed", error: "" });
    try {
      const reply = (await apiRequest("meeting_stop", { id })) as { stopRequested?: unknown };
      if (!mounted.current) return;
      if (reply?.stopRequested === true) emit({ type: "stopAccepted", id });
      emit({ type: "stopConfirming", confirm: false });
      void load();
    } catch (failure) {
      if (mounted.current) emit({ type: "detailFailed", error: errorText(failure) });
    } finally {
      busyRef.current = false;
      if (mounted.current) emit({ type: "busy", busy: false });
    }
  };

  const openPage = (path: string, onError: (text: string) => void) => {
    openWeb(path).catch((failure: unknown) => mounted.current && onError(errorText(failure)));
  };

  const refresh = () => {
    emit({ type: "refreshing" });
    void load();
  };
  const setError = (failure: string) => emit({ type: "failed", error: failure });
  const setDetailError = (failure: string) => emit({ type: "detailFailed", error: failure });

  // ---- Screen.
  const locale = effectiveLocale();
  const recent = meetings.filter((meeting) => !isOngoing(meeting)).slice(0, 6);
  const dispatchable = upcoming.filter((meeting) => text(meeting.meetingUrl) !== "");

  return (
    <div className="view-content activity-view">
      <div className="title-action-row">
        <h1>{translate("Activity")}</h1>
        <IconButton label={translate("Refresh activity")} icon="refresh" busy={loading} onClick={refresh} />
      </div>
      <p className="muted activity-lead">{translate("Record here, or send an assistant to your meeting.")}</p>

      <div className="capture-quick-actions">
        {/* The "Record audio" button of the Record view goes here (placed by the frame). */}
        {recordButton}
        <Button variant="secondary" disabled={!mayCapture} onClick={() => openDispatch("link")}>
          <Icon name="assistant" />
          {translate("Send assistant")}
        </Button>
      </div>

      {/* The list of recordings saved on this device goes here (placed by the frame). */}
      {savedRecordings}

      <div className="activity-toolbar">
        <div className="segmented" role="group" aria-label={translate("Activity view")}>
          <button type="button" aria-pressed={tab === "now"} onClick={() => emit({ type: "tabChosen", tab: "now" })}>
            {translate("Now")}
            {ongoing.length > 0 && <span className="segment-count">{formatNumber(ongoing.length)}</span>}
          </button>
          <button
            type="button"
            aria-pressed={tab === "upcoming"}
            onClick={() => emit({ type: "tabChosen", tab: "upcoming" })}
          >
            {translate("Upcoming")}
          </button>
        </div>
      </div>

      {!roleMayCapture && (
        <Notice>
          {translate("Your role can review and ask questions. A member role is required to capture meetings.")}
        </Notice>
      )}
      {roleMayCapture && !platformEnabled && !loading && (
        <Notice>{platformError || translate("Meeting assistants are currently unavailable.")}</Notice>
      )}
      {error && (
        <Notice tone="error">
          {error}
          {lastUpdate !== null && <> {translate("Showing the last successful update.")}</>}
        </Notice>
      )}

      {loading && meetings.length === 0 && (
        <div className="card small-empty">
          <Icon name="clock" />
          <span>{translate("Checking your meetings…")}</span>
        </div>
      )}

      {tab === "now" && !(loading && meetings.length === 0) && (
        <>
          {ongoing.length > 0 ? (
            <ul className="meeting-list">
              {ongoing.map((meeting) => (
                <li key={text(meeting.id)}>
                  <button type="button" className="card meeting-card" onClick={() => openDetail(meeting)}>
                    <span className="meeting-card-top">
                      <Icon name="assistant" />
                      <StatusBadge meeting={meeting} />
                    </span>
                    <strong className="meeting-title" dir="auto">
                      {meetingTitle(meeting)}
                    </strong>
                    <span className="muted small">
                      {platformName(meeting.platform)} · {elapsed(meeting)}
                    </span>
                    <span className="stage-line" aria-hidden="true">
                      {stageLine(meeting).map((mark, index) => (
                        <span key={index} className={mark ? `stage-${mark}` : undefined} />
                      ))}
                    </span>
                    <span className="meeting-progress-link">
                      {translate("View progress")}
                      <Icon name="arrow-right" />
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <div className="card activity-empty">
              <Icon name="video" />
              <strong>{translate("No ongoing meetings")}</strong>
              <span className="muted">{translate("Your meeting assistant’s progress will appear here.")}</span>
            </div>
          )}
          {recent.length > 0 && (
            <section className="recent-section">
              <div className="section-row">
                <h2>{translate("Recent")}</h2>
                <button type="button" className="text-button" onClick={() => openPage("/recordings", setError)}>
                  {translate("View all")}
                </button>
              </div>
              <ul className="recent-list">
                {recent.map((meeting) => (
                  <li key={text(meeting.id)}>
                    <button type="button" className="recent-item" onClick={() => openDetail(meeting)}>
                      <Icon name={text(meeting.state) === "ready" ? "check" : "assistant"} />
                      <span className="recent-copy">
                        <strong dir="auto">{meetingTitle(meeting)}</strong>
                        <span className="muted small">{statusLabel(meeting)}</span>
                      </span>
                      <Icon name="chevron-right" />
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
        </>
      )}

      {tab === "upcoming" && !(loading && meetings.length === 0) && (
        <>
          {upcoming.length > 0 ? (
            <ul className="upcoming-list">
              {upcoming.map((meeting, index) => {
                const title = text(meeting.title);
                const starts = new Date(text(meeting.startsAt));
                return (
                  <li key={text(meeting.id) || index} className="card upcoming-card">
                    <Icon name="calendar" />
                    <span className="upcoming-copy">
                      <strong dir="auto">{title || translate("Untitled meeting")}</strong>
                      <span className="muted small">
                        {Number.isNaN(starts.getTime()) ? "" : formatClock(locale, starts, true)} ·{" "}
                        {platformName(meeting.platform)}
                      </span>
                    </span>
                    <IconButton
                      label={translate("Capture {meeting}", { meeting: title || translate("Meeting") })}
                      icon="assistant"
                      disabled={text(meeting.meetingUrl) === "" || !mayCapture}
                      onClick={() => openDispatch(text(meeting.id))}
                    />
                  </li>
                );
              })}
            </ul>
          ) : (
            <div className="card activity-empty">
              <Icon name="calendar" />
              <strong>{translate("No upcoming meetings")}</strong>
              <span className="muted">{translate("Connect your calendar in Lumivare, or use a meeting link.")}</span>
              <Button variant="secondary" onClick={() => openPage("/meetings", setError)}>
                {translate("Manage calendar")}
              </Button>
            </div>
          )}
        </>
      )}

      <p className="quiet-footnote">
        {lastUpdate !== null
          ? translate("Updated {time}", { time: formatClock(locale, lastUpdate) })
          : translate("Activity is shared with your workspace.")}
      </p>

      <DispatchDialog
        open={shown && state.sending !== null}
        initialSource={state.sending?.source ?? "link"}
        upcoming={dispatchable}
        mayCapture={mayCapture}
        busy={busy}
        error={state.sendError}
        onSourceChange={() => emit({ type: "sendFailed", error: "" })}
        onClose={() => emit({ type: "sendClosed" })}
        onSend={(request) => void send(request)}
      />
      <MeetingDetail
        meeting={shown ? detail : null}
        events={state.detail?.events ?? []}
        elapsed={detail ? elapsed(detail) : ""}
        stopAccepted={detail !== null && stopAccepted.includes(text(detail.id))}
        confirmStop={state.detail?.confirmStop ?? false}
        busy={busy}
        error={state.detailError}
        locale={locale}
        onClose={closeDetail}
        onConfirmStop={(confirm) => emit({ type: "stopConfirming", confirm })}
        onStop={() => void stop()}
        onAsk={(meeting) => {
          closeDetail();
          appStore.askSource("recording", text(meeting.recordingId), text(meeting.title) || translate("Recording"));
        }}
        onOpen={(meeting) => openPage(`/recordings/${encodeURIComponent(text(meeting.recordingId))}`, setDetailError)}
      />
    </div>
  );
}
