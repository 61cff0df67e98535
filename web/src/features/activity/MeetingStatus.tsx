// The parts of a meeting's status that the frame shows too: the badge, the
// ongoing-meetings strip and the compact form's line.

import { text } from "../../shared/replies";
import { useRenewedElementRef } from "../../shared/renewedElement";
import { appStore } from "../../shared/store";
import { Icon } from "../../components/Icon";
import { translate } from "../../i18n/translate";
import { meetingTitle, ongoingMeetings, statusLabel, statusTone, type MeetingSession } from "./meetings";

export function StatusBadge({ meeting, suffix }: { meeting: MeetingSession; suffix?: string }) {
  return (
    <span className={`badge status-badge tone-${statusTone(meeting)}`}>
      <span className="badge-dot" aria-hidden="true" />
      {statusLabel(meeting)}
      {suffix ? ` · ${suffix}` : ""}
    </span>
  );
}

/**
 * The ongoing-meetings strip the frame puts above the other views. Its name
 * is its own text in the order shown (title, state, further meetings, then
 * the action), in every writing direction; the button is made anew when that
 * text changes, so a screen reader reads the new name.
 */
export function OngoingStrip({ meetings }: { meetings: readonly unknown[] }) {
  const renewed = useRenewedElementRef<HTMLButtonElement>();
  const ongoing = ongoingMeetings(meetings);
  const first = ongoing[0];
  if (!first) return null;
  const title = text(first.title) || translate("Meeting");
  const more = ongoing.length > 1 ? `+${ongoing.length - 1}` : "";
  const label = translate("View ongoing activity: {title}", { title });
  return (
    <button
      key={[meetingTitle(first), statusLabel(first), more, label].join("\n")}
      ref={renewed}
      type="button"
      className="ongoing-strip"
      onClick={() => appStore.setView("activity")}
    >
      <span className="status-dot" aria-hidden="true" />
      <span className="strip-title" dir="auto">
        {meetingTitle(first)}
      </span>{" "}
      <span className="strip-state">{statusLabel(first)}</span>
      {more && (
        <>
          {" "}
          <span className="strip-more">{more}</span>
        </>
      )}{" "}
      <span className="sr-only">{label}</span>
      <Icon name="chevron-right" />
    </button>
  );
}
