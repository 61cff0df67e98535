// The "Upcoming" tab of Activity: calendar meetings the assistant can be
// sent to with one press, or the way to connect a calendar.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { IconButton } from "../../components/IconButton";
import { translate } from "../../i18n/translate";
import { formatClock } from "../../shared/format";
import { text } from "../../shared/replies";
import { platformName, type UpcomingMeeting } from "./meetings";

interface UpcomingTabProps {
  upcoming: UpcomingMeeting[];
  locale: string;
  mayCapture: boolean;
  onCapture(source: string): void;
  onManage(): void;
}

export function UpcomingTab({ upcoming, locale, mayCapture, onCapture, onManage }: UpcomingTabProps) {
  return (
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
                  onClick={() => onCapture(text(meeting.id))}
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
          <Button variant="secondary" onClick={onManage}>
            {translate("Manage calendar")}
          </Button>
        </div>
      )}
    </>
  );
}
