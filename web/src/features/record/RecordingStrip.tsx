// The strip that leads back to the running recording from another view.

import { Icon } from "../../components/Icon";
import { translate, useI18nVersion } from "../../i18n/translate";
import { formatDuration, shownThenLabel } from "../../shared/format";
import { appStore } from "../../shared/store";
import { isOwned, localRecordings, useLocalRecordings } from "./localRecordings";
import { finite } from "./recording";

export function RecordingStrip() {
  useI18nVersion();
  const owned = useLocalRecordings((state) => isOwned(state));
  const active = useLocalRecordings((state) => state.active);
  if (!owned || !active) return null;
  const paused = active.state === "paused";
  const state = translate(paused ? "Recording paused" : "Recording audio");
  const duration = formatDuration(finite(active.durationMs) / 1000);
  return (
    <button
      type="button"
      className="local-record-strip"
      aria-label={shownThenLabel(
        `${state} ${duration}`,
        translate(paused ? "View paused audio recording" : "View active audio recording"),
      )}
      onClick={() => {
        localRecordings.select(active.id);
        appStore.setView("record");
      }}
    >
      <Icon name="mic" />
      <span className="local-record-strip-text">{state}</span>{" "}
      <span className="local-record-strip-time">{duration}</span>
      <Icon name="arrow-right" />
    </button>
  );
}
