// The compact form of the window: one line of what needs the user now (the
// frame's notice, the running recording or the first ongoing meeting), and
// shortcuts to recording, Ask and Upload.

import { Button } from "../components/Button";
import { Icon } from "../components/Icon";
import { meetingTitle, statusLabel as meetingStatusLabel, type MeetingSession } from "../features/activity/meetings";
import { liveHeadline, type Recording } from "../features/record/recording";
import { translate } from "../i18n/translate";
import type { ViewName } from "../shared/types";

interface CompactBarProps {
  notice: string;
  activeRecording: CompactRecording | null;
  firstOngoing: MeetingSession | undefined;
  navigate(target: ViewName): void;
}

/** What the compact row shows of the running recording. */
export interface CompactRecording {
  title: Recording["title"] | undefined;
  state: Recording["state"] | undefined;
}

export function CompactBar({ notice, activeRecording, firstOngoing, navigate }: CompactBarProps) {
  let title = translate("Ready when you are");
  let line = translate("Capture, upload or ask");
  if (notice) {
    title = translate("Companion needs attention");
    line = notice;
  } else if (activeRecording) {
    title = activeRecording.title || translate("Untitled recording");
    line = translate(liveHeadline(activeRecording.state));
  } else if (firstOngoing) {
    title = meetingTitle(firstOngoing);
    line = meetingStatusLabel(firstOngoing);
  }
  const dot = notice ? "status-dot attention" : activeRecording || firstOngoing ? "status-dot" : "status-dot idle";
  return (
    <div className="compact-content">
      {/* The views' titles are hidden in the compact form; the page keeps a title of its own. */}
      <h1 className="sr-only">{translate("Lumivare")}</h1>
      <button
        type="button"
        className={notice ? "compact-activity needs-attention" : "compact-activity"}
        onClick={() => navigate(activeRecording ? "record" : "activity")}
      >
        <span className={dot} aria-hidden="true" />
        <span className="compact-copy" title={notice || undefined}>
          <strong dir="auto">{title}</strong>
          <span className="small" dir="auto">
            {line}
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
  );
}
