// The "Now" tab of Activity: the ongoing meetings as cards, or the empty
// card, and the recent finished ones.

import { Icon } from "../../components/Icon";
import { translate } from "../../i18n/translate";
import { text } from "../../shared/replies";
import { StatusBadge } from "./MeetingStatus";
import { isReady, meetingTitle, platformName, stageLine, statusLabel, type MeetingSession } from "./meetings";

interface NowTabProps {
  ongoing: MeetingSession[];
  recent: MeetingSession[];
  elapsed(meeting: MeetingSession): string;
  onOpen(meeting: MeetingSession): void;
  onViewAll(): void;
}

export function NowTab({ ongoing, recent, elapsed, onOpen, onViewAll }: NowTabProps) {
  return (
    <>
      {ongoing.length > 0 ? (
        <ul className="meeting-list">
          {ongoing.map((meeting) => (
            <li key={text(meeting.id)}>
              <button type="button" className="card meeting-card" onClick={() => onOpen(meeting)}>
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
            <button type="button" className="text-button" onClick={onViewAll}>
              {translate("View all")}
            </button>
          </div>
          <ul className="recent-list">
            {recent.map((meeting) => (
              <li key={text(meeting.id)}>
                <button type="button" className="recent-item" onClick={() => onOpen(meeting)}>
                  <Icon name={isReady(meeting) ? "check" : "assistant"} />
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
  );
}
