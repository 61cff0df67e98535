// The running recording: its timer and level, pause, resume, stop and save,
// markers and the live transcript.

import { useState, type FormEvent } from "react";

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { TextField } from "../../components/TextField";
import { formatNumber, translate } from "../../i18n/translate";
import {
  invoke,
  type CaptureMarkerArguments,
  type CommandsTaking,
  type RecordingIdArguments,
} from "../../shared/commands";
import { formatDuration } from "../../shared/format";
import { LiveTranscript } from "./LiveTranscript";
import { localRecordings, useLocalRecordings } from "./localRecordings";
import { finite, isCapturing, titleOf, type Recording } from "./recording";

const MARKER_LIMIT = 200;

export function LivePanel({
  recording,
  active,
  mayRecord,
}: {
  recording: Recording;
  active: boolean;
  mayRecord: boolean;
}) {
  const busy = useLocalRecordings((state) => state.busy);
  const storeActive = useLocalRecordings((state) => state.active);
  const [label, setLabel] = useState("");
  const acting = busy !== null;
  const anotherActive = storeActive !== null && storeActive.id !== recording.id;
  const { state } = recording;
  const interrupted = state === "interrupted";
  const markers = recording.markers?.length ?? 0;
  const atLimit = markers >= MARKER_LIMIT;
  const capturing = isCapturing(recording);
  const level = capturing ? Math.min(1, Math.max(0, finite(recording.level))) : 0;
  const id = recording.id;

  const act = (key: string, command: CommandsTaking<RecordingIdArguments>, options = {}) =>
    localRecordings.perform(key, () => invoke(command, { id }), options);
  const addMarker = async (event: FormEvent) => {
    event.preventDefault();
    const args: CaptureMarkerArguments = { id };
    const trimmed = label.trim();
    if (trimmed !== "") args.label = trimmed;
    const result = await localRecordings.perform("marker", () => invoke("capture_marker", args));
    if (result.ok) setLabel("");
  };

  const markerDisabled = acting || atLimit || interrupted || !active || !mayRecord;
  const markerForm = (
    <form className="local-record-marker form-stack" onSubmit={(event) => void addMarker(event)}>
      <TextField
        id="local-record-marker"
        label={translate("Marker")}
        hint={translate("(optional label)")}
        type="text"
        dir="auto"
        maxLength={120}
        placeholder={translate("Something to return to")}
        value={label}
        disabled={markerDisabled}
        onChange={setLabel}
        afterClassName="local-record-marker-row"
        after={
          <Button
            type="submit"
            size="icon"
            aria-label={translate("Add marker")}
            title={translate("Add marker")}
            busy={busy === "marker"}
            disabled={markerDisabled}
          >
            <Icon name="bookmark" />
          </Button>
        }
      />
      <p className="muted small">
        {atLimit
          ? translate("The 200-marker limit has been reached.")
          : translate("Saved markers: {count}", { count: markers })}
      </p>
    </form>
  );

  return (
    <section className="card local-record-live form-stack" aria-label={translate("Current recording")}>
      <div className="local-record-live-head">
        <span className={capturing ? "badge" : "badge neutral"}>
          <Icon name="mic" />
          {translate(interrupted ? "Interrupted" : state === "paused" ? "Paused" : "Recording")}
        </span>
        <span className="muted small local-record-device-name" dir="auto">
          {recording.deviceName || translate("Microphone")}
        </span>
      </div>
      <output className="local-record-timer" aria-label={translate("Recorded duration")}>
        {formatDuration(finite(recording.durationMs) / 1000)}
      </output>
      {interrupted && (
        <Notice>
          {translate(
            anotherActive
              ? "Another recording is active. Finish it before recovering this audio."
              : "Recording was interrupted. Audio already captured has been kept. Resume, or stop and save it for review.",
          )}
        </Notice>
      )}
      <meter className="local-record-level" aria-label={translate("Microphone level")} min={0} max={1} value={level} />
      <p className="local-record-title" dir="auto">
        {titleOf(recording)}
      </p>
      <div className="local-record-controls">
        {capturing ? (
          <Button
            busy={busy === "pause"}
            disabled={acting || !active || anotherActive}
            onClick={() => void act("pause", "capture_pause")}
          >
            <Icon name="pause" />
            {translate("Pause")}
          </Button>
        ) : (
          <Button
            busy={busy === "resume"}
            disabled={acting || !active || anotherActive || !mayRecord}
            onClick={() => void act("resume", "capture_resume")}
          >
            <Icon name="play" />
            {translate("Resume")}
          </Button>
        )}
        <Button
          variant="primary"
          busy={busy === "stop"}
          disabled={acting || !active || anotherActive}
          onClick={() => void act("stop", "capture_stop", { select: true })}
        >
          <Icon name="square" />
          {translate("Stop and save")}
        </Button>
      </div>
      <LiveTranscript recording={recording} active={active} mayRecord={mayRecord} />
      {recording.liveRequested === true ? (
        <details className="local-record-section">
          <summary>
            {translate("Markers")} <span className="muted">{formatNumber(markers)}</span>
            <Icon name="chevron-down" />
          </summary>
          {markerForm}
        </details>
      ) : (
        markerForm
      )}
    </section>
  );
}
