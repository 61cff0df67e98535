// The running recording's elapsed time: rendered when the whole seconds it
// shows change, although each poll moves the time by half a second.

import { translate, useI18nVersion } from "../../i18n/translate";
import { formatDuration } from "../../shared/format";
import { shownRecording, useLocalRecordings } from "./localRecordings";
import { finite } from "./recording";

export function RecordingTimer() {
  useI18nVersion();
  const elapsed = useLocalRecordings((state) => formatDuration(finite(shownRecording(state)?.durationMs) / 1000));
  return (
    <output className="local-record-timer" aria-label={translate("Recorded duration")}>
      {elapsed}
    </output>
  );
}
