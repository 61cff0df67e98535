// The strip that leads back to the running recording from another view.

import { useId } from "react";

import { Icon } from "../../components/Icon";
import { translate, useI18nVersion } from "../../i18n/translate";
import { formatDuration } from "../../shared/format";
import { appStore } from "../../shared/store";
import { isOwned, localRecordings, useLocalRecordings } from "./localRecordings";
import { finite } from "./recording";

export function RecordingStrip() {
  useI18nVersion();
  const clockId = useId();
  const owned = useLocalRecordings((state) => isOwned(state));
  const active = useLocalRecordings((state) => state.active);
  if (!owned || !active) return null;
  const paused = active.state === "paused";
  const state = translate(paused ? "Recording paused" : "Recording audio");
  const duration = formatDuration(finite(active.durationMs) / 1000);
  // The name is the strip's own text, the state first, so it follows what
  // is shown; the running clock is the description, read after the name,
  // so the name does not change every second.
  return (
    <button
      type="button"
      className="local-record-strip"
      aria-describedby={clockId}
      onClick={() => {
        localRecordings.select(active.id);
        appStore.setView("record");
      }}
    >
      <Icon name="mic" />
      <span className="local-record-strip-text">{state}</span>{" "}
      <span id={clockId} className="local-record-strip-time" aria-hidden="true">
        {duration}
      </span>
      <span className="sr-only">
        {translate(paused ? "View paused audio recording" : "View active audio recording")}
      </span>
      <Icon name="arrow-right" />
    </button>
  );
}
