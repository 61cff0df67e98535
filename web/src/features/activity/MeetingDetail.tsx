// A meeting's detail dialog: status, stages, the assistant's timeline, and
// stopping, asking about or opening the finished recording.

import { formatClock } from "../../shared/format";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { translate } from "../../i18n/translate";
import { StatusBadge } from "./MeetingStatus";
import {
  isReady,
  mayStop,
  recordingReady,
  currentStage,
  EVENT_LABELS,
  isOngoing,
  isStopPending,
  meetingTitle,
  platformName,
  statusText,
  timeline,
  type MeetingSession,
} from "./meetings";

const STAGES = ["Join", "Capture", "Process", "Ready"];

interface MeetingDetailProps {
  meeting: MeetingSession | null;
  events: readonly unknown[];
  elapsed: string;
  stopAccepted: boolean;
  confirmStop: boolean;
  busy: boolean;
  error: string;
  locale: string;
  onClose(): void;
  onConfirmStop(open: boolean): void;
  onStop(): void;
  onAsk(meeting: MeetingSession): void;
  onOpen(meeting: MeetingSession): void;
}

export function MeetingDetail(props: MeetingDetailProps) {
  const { meeting, events, elapsed, stopAccepted, confirmStop, busy, error, locale } = props;
  if (!meeting) return <Dialog open={false} title="" onClose={props.onClose} />;
  const ongoing = isOngoing(meeting);
  const pending = isStopPending(meeting);
  const stopRequested = stopAccepted || pending;
  const rows = timeline(events);
  const stage = currentStage(meeting);
  const ready = recordingReady(meeting);
  const canStop = mayStop(meeting);

  return (
    <Dialog open title={meetingTitle(meeting)} description={platformName(meeting.platform)} onClose={props.onClose}>
      <div className="meeting-detail">
        {stopRequested && ongoing && (
          <Notice>
            {translate(
              "Stop requested. The assistant may continue recording until the provider confirms it has stopped.",
            )}
          </Notice>
        )}
        <StatusBadge meeting={meeting} suffix={elapsed} />
        {!isReady(meeting) && (
          <>
            <ol className="capture-stages" aria-label={translate("Capture stages")}>
              {STAGES.map((label, index) => (
                <li
                  key={label}
                  className={index < stage ? "stage-done" : index === stage ? "stage-current" : "stage-later"}
                  aria-current={index === stage ? "step" : undefined}
                >
                  <Icon name={index < stage ? "check" : "circle"} size={14} />
                  {translate(label)}
                </li>
              ))}
            </ol>
            <p className="status-text">{statusText(meeting)}</p>
          </>
        )}
        {rows.length > 0 && (
          <section className="event-section">
            <h3>{translate("Meeting progress")}</h3>
            <ol className="event-list">
              {rows.map((row, index) => (
                <li key={index}>
                  <span>{translate(EVENT_LABELS[row.kind])}</span>
                  <time className="muted small">{formatClock(locale, row.at)}</time>
                </li>
              ))}
            </ol>
          </section>
        )}
        {error && <Notice tone="error">{error}</Notice>}
        {ready && (
          <div className="detail-actions">
            <Button variant="primary" onClick={() => props.onAsk(meeting)}>
              <Icon name="message" />
              {translate("Ask this recording")}
            </Button>
            <Button variant="secondary" onClick={() => props.onOpen(meeting)}>
              {translate("Open in Lumivare")}
              <Icon name="external" />
            </Button>
          </div>
        )}
        {canStop && !confirmStop && (
          <Button variant="danger" disabled={stopRequested} onClick={() => props.onConfirmStop(true)}>
            <Icon name="square" />
            {translate(stopRequested ? "Stopping assistant…" : "Stop assistant")}
          </Button>
        )}
        {canStop && confirmStop && (
          <div className="stop-confirm">
            <p>{translate("Stop the assistant? Captured media will be kept when available.")}</p>
            <div className="stop-confirm-actions">
              <Button variant="secondary" disabled={busy} onClick={() => props.onConfirmStop(false)}>
                {translate("Keep capturing")}
              </Button>
              <Button variant="danger" busy={busy} onClick={props.onStop}>
                <Icon name="square" />
                {translate("Stop assistant")}
              </Button>
            </div>
          </div>
        )}
      </div>
    </Dialog>
  );
}
