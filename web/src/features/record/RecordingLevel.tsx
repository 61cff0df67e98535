// The running recording's input level; none while it does not record.

import { translate, useI18nVersion } from "../../i18n/translate";
import { shownRecording, useLocalRecordings } from "./localRecordings";
import { finite, isCapturing } from "./recording";

export function RecordingLevel() {
  useI18nVersion();
  const level = useLocalRecordings((state) => {
    const shown = shownRecording(state);
    return shown !== null && isCapturing(shown) ? Math.min(1, Math.max(0, finite(shown.level))) : 0;
  });
  return (
    <meter className="local-record-level" aria-label={translate("Microphone level")} min={0} max={1} value={level} />
  );
}
