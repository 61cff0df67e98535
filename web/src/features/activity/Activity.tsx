// Activity: the home screen. The two ways to capture, the saved recordings
// (placed by the frame), and the meeting assistant's sessions: ongoing and
// recent ones, upcoming calendar meetings, the dispatch dialog and the
// meeting detail. The frame keeps this view mounted while other views are
// shown, so its meeting loads also feed the badge, the strip and the
// compact line.

import { useCallback, useEffect, useReducer, useRef, useState, type ReactNode } from "react";

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { IconButton } from "../../components/IconButton";
import { effectiveLocale, translate, useI18nVersion } from "../../i18n/translate";
import { apiRequest, openWeb } from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { formatClock, formatDuration } from "../../shared/format";
import { isObject, listFrom, text } from "../../shared/replies";
import { mayCaptureRole } from "../../shared/roles";
import { appStore, getAppState, useAppStore } from "../../shared/store";
import type { SessionView } from "../../shared/types";
import { usePolling } from "../../shared/usePolling";
import { usePageVisible } from "../../shared/visibility";
import "./activity.css";
import { ActivityNotices } from "./ActivityNotices";
import { activityReducer, initialActivity, type Read } from "./activityState";
import { ActivityTabs } from "./ActivityTabs";
import { DispatchDialog, type DispatchRequest } from "./DispatchDialog";
import { MeetingDetail } from "./MeetingDetail";
import { clockRuns, elapsedText, isHttpsLink, isOngoing, type MeetingSession, type UpcomingMeeting } from "./meetings";
import { NowTab } from "./NowTab";
import { UpcomingTab } from "./UpcomingTab";
import { useRecordingDurations } from "./useRecordingDurations";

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
  const [now, setNow] = useState(() => Date.now());

  const mounted = useRef(true);
  const started = useRef(identity(getAppState().session));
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
  const platformEnabled = platforms.some((item) => isObject(item) && item.enabled === true);
  const mayCapture = roleMayCapture && platformEnabled;

  // ---- Loading (three reads, each failing alone).
  // The meetings are polled whenever a session exists and the page is
  // visible, whichever view is shown: the badge, the strip and the compact
  // line read them too.
  const hasSession = session !== null;
  const meetingsPoll = usePolling(
    async (current) => {
      const capture = mayCaptureRole(getAppState().session?.role);
      const [sessions, upcomingReply, platformReply] = await Promise.allSettled([
        apiRequest("meeting_sessions", { limit: 30 }),
        apiRequest("upcoming_meetings", { limit: 20 }),
        capture ? apiRequest("meeting_capabilities", {}) : Promise.resolve({ platforms: [] }),
      ]);
      if (!current() || !sameSession()) return;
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
    },
    { enabled: hasSession, every: POLL_MS, restartKey: tab },
  );
  const load = meetingsPoll.refresh;

  // ---- Leaving the view ends the dialogs, the detail and the confirmation.
  useEffect(() => {
    if (!shown) emit({ type: "left" });
  }, [shown]);

  // ---- The detail's own read while it is open.
  const detailId = text(detail?.id);
  usePolling(
    async (current) => {
      try {
        const reply = await apiRequest("meeting_session", { id: detailId });
        if (!current() || !sameSession() || text(detailRef.current?.id) !== detailId) return;
        const next: MeetingSession | undefined = reply.session;
        if (!next || next.id !== detailId) return;
        emit({ type: "detailRead", meeting: next, events: reply.events ?? [] });
      } catch (failure) {
        if (current()) emit({ type: "detailFailed", error: errorText(failure) });
      }
    },
    { enabled: detailId !== "" && shown, every: POLL_MS, restartKey: detailId },
  );

  // ---- A ready meeting's recording duration, read once per meeting and recording.
  const durations = useRecordingDurations(detail, () => mounted.current && sameSession());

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
      const reply = await apiRequest("meeting_dispatch", payload);
      if (!mounted.current) return;
      void load();
      emit({ type: "sendClosed" });
      const sessionId = reply.sessionId ?? "";
      if (sessionId !== "" && shownRef.current) {
        openDetail({ id: sessionId, state: reply.state || "created", title: title || undefined });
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
      const reply = await apiRequest("meeting_stop", { id });
      if (!mounted.current) return;
      if (reply.stopRequested === true) emit({ type: "stopAccepted", id });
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

      <ActivityTabs tab={tab} ongoing={ongoing.length} onTab={(chosen) => emit({ type: "tabChosen", tab: chosen })} />

      <ActivityNotices
        roleMayCapture={roleMayCapture}
        assistantsUnavailable={roleMayCapture && !platformEnabled && !loading}
        platformError={platformError}
        error={error}
        stale={lastUpdate !== null}
      />

      {loading && meetings.length === 0 && (
        <div className="card small-empty">
          <Icon name="clock" />
          <span>{translate("Checking your meetings…")}</span>
        </div>
      )}

      {tab === "now" && !(loading && meetings.length === 0) && (
        <NowTab
          ongoing={ongoing}
          recent={recent}
          elapsed={elapsed}
          onOpen={openDetail}
          onViewAll={() => openPage("/recordings", setError)}
        />
      )}

      {tab === "upcoming" && !(loading && meetings.length === 0) && (
        <UpcomingTab
          upcoming={upcoming}
          locale={locale}
          mayCapture={mayCapture}
          onCapture={openDispatch}
          onManage={() => openPage("/meetings", setError)}
        />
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
