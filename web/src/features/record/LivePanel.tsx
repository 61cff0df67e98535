// The running recording: its timer and level, pause, resume, stop and save,
// markers and the live transcript. It reads what it shows of the recording
// but its progress, kept as the same object while that is unchanged: the
// timer and the meter read the elapsed time and the level, which change on
// every poll, themselves.

import { memo, useState, type FormEvent } from "react";

import { Button } from "../../components/Button";
import { Disclosure } from "../../components/Disclosure";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { TextField } from "../../components/TextField";
import { formatNumber, translate, useI18nVersion } from "../../i18n/translate";
import {
  invoke,
  stateAccepts,
  type CaptureMarkerArguments,
  type CommandsTaking,
  type RecordingIdArguments,
} from "../../shared/commands";
import { LiveTranscript } from "./LiveTranscript";
import { RecordingLevel } from "./RecordingLevel";
import { RecordingTimer } from "./RecordingTimer";
import {
  localRecordings,
  sameJson,
  shownRecording,
  useLocalRecordings,
  useSteadyLocalRecordings,
  type LocalRecordingsState,
} from "./localRecordings";
import { isCapturing, titleOf, type Recording } from "./recording";

const MARKER_LIMIT = 200;

/** What the panel shows of the running recording, but its progress. */
type LiveView = Pick<
  Recording,
  "id" | "state" | "title" | "deviceName" | "markers" | "liveRequested" | "liveTranscript"
>;

function liveViewOf(state: LocalRecordingsState): LiveView | null {
  const shown = shownRecording(state);
  if (shown === null) return null;
  const { id, state: recordingState, title, deviceName, markers, liveRequested, liveTranscript } = shown;
  const view: LiveView = { id, state: recordingState, title, deviceName, markers, liveRequested };
  if (liveTranscript !== undefined) view.liveTranscript = liveTranscript;
  return view;
}

export const LivePanel = memo(function LivePanel({ active, mayRecord }: { active: boolean; mayRecord: boolean }) {
  useI18nVersion();
  const recording = useSteadyLocalRecordings(liveViewOf, sameJson);
  const busy = useLocalRecordings((state) => state.busy);
  const anotherActive = useLocalRecordings(
    (state) => state.active !== null && state.active.id !== shownRecording(state)?.id,
  );
  const [label, setLabel] = useState("");
  if (recording === null) return null;
  const acting = busy !== null;
  const { state } = recording;
  const interrupted = state === "interrupted";
  const markers = recording.markers?.length ?? 0;
  const atLimit = markers >= MARKER_LIMIT;
  const capturing = isCapturing(recording);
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

  const markerDisabled = acting || atLimit || !stateAccepts(state, "marker") || !active || !mayRecord;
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
      <RecordingTimer />
      {interrupted && (
        <Notice>
          {translate(
            anotherActive
              ? "Another recording is active. Finish it before recovering this audio."
              : "Recording was interrupted. Audio already captured has been kept. Resume, or stop and save it for review.",
          )}
        </Notice>
      )}
      <RecordingLevel />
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
        <Disclosure
          className="local-record-section"
          summary={
            <>
              {translate("Markers")} <span className="muted">{formatNumber(markers)}</span>
            </>
          }
        >
          {markerForm}
        </Disclosure>
      ) : (
        markerForm
      )}
    </section>
  );
});
