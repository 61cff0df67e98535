// The strip that leads back to the running recording from another view.

import { Icon } from "../../components/Icon";
import { translate, useI18nVersion } from "../../i18n/translate";
import { formatDuration } from "../../shared/format";
import { useRenewedElementRef } from "../../shared/renewedElement";
import { appStore } from "../../shared/store";
import { isOwned, localRecordings, useLocalRecordings } from "./localRecordings";
import { finite } from "./recording";

export function RecordingStrip() {
  useI18nVersion();
  const renewed = useRenewedElementRef<HTMLButtonElement>();
  const owned = useLocalRecordings((state) => isOwned(state));
  const active = useLocalRecordings((state) => state.active);
  if (!owned || !active) return null;
  const paused = active.state === "paused";
  const state = translate(paused ? "Recording paused" : "Recording audio");
  const duration = formatDuration(finite(active.durationMs) / 1000);
  // The name is the strip's own text, the state first; the button is made
  // anew when the state changes, so a screen reader reads the new name. The
  // running clock stays out of the name (a name that changes every second
  // would be read stale); the Record view's timer gives it.
  return (
    <button
      key={paused ? "paused" : "recording"}
      ref={renewed}
      type="button"
      className="local-record-strip"
      onClick={() => {
        localRecordings.select(active.id);
        appStore.setView("record");
      }}
    >
      <Icon name="mic" />
      <span className="local-record-strip-text">{state}</span>{" "}
      <span className="local-record-strip-time" aria-hidden="true">
        {duration}
      </span>
      <span className="sr-only">
        {translate(paused ? "View paused audio recording" : "View active audio recording")}
      </span>
      <Icon name="arrow-right" />
    </button>
  );
}
