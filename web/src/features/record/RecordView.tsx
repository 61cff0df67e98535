// The Record view: starts a recording, shows the running one (timer, level,
// pause, resume, stop, markers, live transcript) and lists the recordings
// saved on this device; a chosen saved recording opens its details here.
// Also the parts other screens place: the "Record audio" button, the
// saved list and the recording strip.

import { memo, useEffect, useState, type FormEvent } from "react";

import {
  type CaptureMarkerArguments,
  type CaptureStartArguments,
  type CommandsTaking,
  invoke,
  type RecordingIdArguments,
} from "../../shared/commands";
import { formatDuration } from "../../shared/format";
import { mayCaptureRole } from "../../shared/roles";
import { appStore, useAppStore } from "../../shared/store";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { SelectField } from "../../components/SelectField";
import { TextField } from "../../components/TextField";
import { Switch } from "../../components/Switch";
import { formatNumber, translate, useI18nVersion } from "../../i18n/translate";
import { LiveTranscript } from "./LiveTranscript";
import { isOwned, localRecordings, useLocalRecordings, type LocalRecordingsState } from "./localRecordings";
import { finite, isLive, stateLabel, type Recording } from "./recording";
import { RecordingDetails } from "./RecordingDetails";

const MARKER_LIMIT = 200;

/** Whether the signed-in user may record on this device. */
export function useMayRecord(): boolean {
  const capability = useAppStore((state) => state.bootstrap?.capabilities?.localCapture === true);
  const role = useAppStore((state) => state.session?.role);
  return capability && mayCaptureRole(role);
}

function shownLive(recording: Recording | undefined): boolean {
  return isLive(recording) || recording?.state === "interrupted";
}

/** The recording the screen shows as running, or null. */
function shownRecording(state: LocalRecordingsState): Recording | null {
  if (!isOwned(state)) return null;
  if (state.selectedId !== null) {
    const selected = state.captures.find((recording) => recording.id === state.selectedId);
    return selected && shownLive(selected) ? selected : null;
  }
  return state.active;
}

function titleOf(recording: Recording): string {
  return recording.title || translate("Untitled recording");
}

export function RecordView({ active }: { active: boolean }) {
  useI18nVersion();
  const capability = useAppStore((state) => state.bootstrap?.capabilities?.localCapture === true);
  const mayRecord = useMayRecord();
  const store = useLocalRecordings((state) => state);
  const owned = isOwned(store);
  const shown = shownRecording(store);
  const selected =
    owned && store.selectedId !== null
      ? (store.captures.find((recording) => recording.id === store.selectedId) ?? null)
      : null;
  const showsDetails = !shown && selected !== null;

  let title = "Record audio";
  if (shown)
    title =
      shown.state === "interrupted"
        ? "Recording interrupted"
        : shown.state === "paused"
          ? "Recording paused"
          : "Recording audio";
  else if (selected) title = "Your recording";
  let line: string | null = null;
  if (shown) line = "You can leave this view. Recording stays under your control.";
  else if (!selected) line = "A quick note or a conversation, saved on this device.";
  else if (selected.state === "saved_local" && selected.detailsLocked !== true && !selected.recordingId) {
    line = "Listen, add it to a project and upload when you’re ready.";
  }

  const classes = ["view-content", "local-record-view"];
  if (shown && isLive(shown)) classes.push("is-live-capture");
  const failure = store.error || store.syncError;

  let body;
  if (!capability) body = <Notice>{translate("Audio recording is currently unavailable on this device.")}</Notice>;
  else if (!owned || !store.loaded) body = <p className="muted">{translate("Checking saved audio…")}</p>;
  else if (shown) body = <LivePanel recording={shown} active={active} mayRecord={mayRecord} />;
  else if (showsDetails && selected) {
    body = (
      <RecordingDetails
        key={JSON.stringify([store.ownerKey, selected.id, selected.recordingId ?? null])}
        recording={selected}
        active={active}
      />
    );
  } else {
    body = (
      <>
        <StartForm active={active} mayRecord={mayRecord} />
        <SavedRecordings />
      </>
    );
  }

  return (
    <div className={classes.join(" ")}>
      <div className="page-heading">
        <button type="button" className="text-button back-link" onClick={() => appStore.setView("activity")}>
          <Icon name="arrow-left" />
          {translate("Activity")}
        </button>
        <h1>{translate(title)}</h1>
        {line && <p className="muted">{translate(line)}</p>}
      </div>
      {failure && <Notice tone="error">{translate(failure)}</Notice>}
      {store.notice && <Notice tone="success">{translate(store.notice)}</Notice>}
      {owned && store.active && store.active.id !== shown?.id && <RecordingStrip />}
      {body}
      {store.syncError && (
        <Button size="small" className="local-record-sync" onClick={() => void localRecordings.refresh()}>
          <Icon name="refresh" />
          {translate("Check saved audio")}
        </Button>
      )}
    </div>
  );
}

interface Device {
  id: string;
  name: string;
}

function StartForm({ active, mayRecord }: { active: boolean; mayRecord: boolean }) {
  const liveCapability = useAppStore((state) => state.bootstrap?.capabilities?.liveTranscript === true);
  const busy = useLocalRecordings((state) => state.busy);
  const [title, setTitle] = useState("");
  const [deviceId, setDeviceId] = useState("default");
  const [live, setLive] = useState(false);
  const [devices, setDevices] = useState<Device[]>([]);
  const [listing, setListing] = useState(false);
  const [listFailed, setListFailed] = useState(false);
  const [listed, setListed] = useState(false);

  const listDevices = async () => {
    setListing(true);
    setListFailed(false);
    try {
      const reply = await invoke("capture_devices");
      const list = Array.isArray(reply) ? reply : [];
      setDevices(
        list.filter(
          (device): device is Device =>
            typeof device?.id === "string" && typeof device?.name === "string" && device.id !== "default",
        ),
      );
    } catch {
      setDevices([]);
      setListFailed(true);
      setDeviceId("default");
    }
    setListing(false);
    setListed(true);
  };
  useEffect(() => {
    if (active && mayRecord && !listed && !listing) void listDevices();
    // `listing` only keeps a second request from starting while one runs;
    // its end also sets `listed`, so it has nothing to re-run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, mayRecord, listed]);

  const start = async (event?: FormEvent) => {
    event?.preventDefault();
    const request: CaptureStartArguments["request"] = {
      authorizationConfirmed: true,
      liveTranscript: live && liveCapability,
    };
    const trimmed = title.trim();
    if (trimmed !== "") request.title = trimmed;
    if (deviceId !== "default") request.deviceId = deviceId;
    await localRecordings.perform("start", () => invoke("capture_start", { request }), { select: true });
  };

  const options = [
    { value: "default", label: translate("System default microphone") },
    ...devices.map((device) => ({ value: device.id, label: device.name })),
  ];
  const acting = busy !== null;
  const liveDescription = liveCapability
    ? "Uses online transcription. Audio also saves on this device."
    : "Live transcription is currently unavailable. Audio still saves on this device.";
  return (
    <form className="card local-record-start form-stack" onSubmit={(event) => void start(event)}>
      <TextField
        id="local-record-title"
        label={translate("Title")}
        hint={translate("(optional)")}
        type="text"
        dir="auto"
        maxLength={240}
        placeholder={translate("Untitled recording")}
        value={title}
        disabled={acting}
        onChange={setTitle}
      />
      <SelectField
        id="local-record-device"
        label={translate("Microphone")}
        value={deviceId}
        options={options}
        disabled={acting || !mayRecord}
        onChange={setDeviceId}
      />
      {listFailed && (
        <p className="muted small">
          {translate("Microphones could not be listed. Use the system default or retry.")}{" "}
          <button type="button" className="link-button" disabled={listing} onClick={() => void listDevices()}>
            {translate("try again")}
          </button>
          .
        </p>
      )}
      <div className="setting-row">
        <div className="setting-copy">
          <div className="label-row">
            <label htmlFor="local-record-live-transcript">{translate("Live transcript")}</label>
            <span className="muted small">{translate("(optional)")}</span>
          </div>
          <p id="local-record-live-description" className="muted small">
            {translate(liveDescription)}
          </p>
        </div>
        <Switch
          id="local-record-live-transcript"
          checked={live && liveCapability}
          describedBy="local-record-live-description"
          disabled={!active || !mayRecord || !liveCapability || acting}
          onChange={setLive}
        />
      </div>
      <p className="local-record-permission muted small">
        {translate("Starting confirms you’re authorized to record. Microphone access is requested when you start.")}
      </p>
      {!mayRecord && <Notice>{translate("A member role is required to record audio.")}</Notice>}
      <Button
        type="submit"
        variant="primary"
        className="full-width"
        busy={busy === "start"}
        disabled={!active || !mayRecord || acting}
      >
        <Icon name="mic" />
        {translate("Start recording")}
      </Button>
    </form>
  );
}

function LivePanel({ recording, active, mayRecord }: { recording: Recording; active: boolean; mayRecord: boolean }) {
  const busy = useLocalRecordings((state) => state.busy);
  const storeActive = useLocalRecordings((state) => state.active);
  const [label, setLabel] = useState("");
  const acting = busy !== null;
  const anotherActive = storeActive !== null && storeActive.id !== recording.id;
  const { state } = recording;
  const interrupted = state === "interrupted";
  const markers = recording.markers?.length ?? 0;
  const atLimit = markers >= MARKER_LIMIT;
  const level = state === "recording" ? Math.min(1, Math.max(0, finite(recording.level))) : 0;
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
        <span className={state === "recording" ? "badge" : "badge neutral"}>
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
        {state === "recording" ? (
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

function openSaved(id: string) {
  localRecordings.select(id);
  appStore.setView("record");
}

// A poll keeps every unchanged recording as the object a row already holds,
// so only the rows whose recording changed render again.
const SavedRow = memo(function SavedRow({ recording }: { recording: Recording }) {
  useI18nVersion();
  return (
    <button type="button" className="local-record-saved-row" onClick={() => openSaved(recording.id)}>
      <Icon name="mic" />
      <span className="local-record-saved-copy">
        <span className="local-record-saved-title" dir="auto">
          {titleOf(recording)}
        </span>
        <span className="muted small">
          {formatDuration(finite(recording.durationMs) / 1000)} · {translate(stateLabel(recording.state))}
        </span>
      </span>
      <Icon name="arrow-right" />
    </button>
  );
});

/** The recordings saved on this device as row buttons; each opens its recording in the Record view. */
export function SavedRecordings() {
  useI18nVersion();
  const owned = useLocalRecordings((state) => isOwned(state));
  const loaded = useLocalRecordings((state) => state.loaded);
  const captures = useLocalRecordings((state) => state.captures);
  const [limit, setLimit] = useState(4);
  const saved = captures.filter((recording) => !isLive(recording));
  if (!owned || !loaded || saved.length === 0) return null;
  return (
    <section className="card local-record-saved" aria-label={translate("Saved audio recordings")}>
      <h2>
        {translate("Saved on this device")} <span className="muted">{formatNumber(saved.length)}</span>
      </h2>
      {saved.slice(0, limit).map((recording) => (
        <SavedRow key={recording.id} recording={recording} />
      ))}
      {saved.length > limit && (
        <Button size="small" onClick={() => setLimit(limit + 8)}>
          {translate("Show more recordings")}
        </Button>
      )}
    </section>
  );
}

/** The primary "Record audio" button of the Activity view's quick actions. */
export function RecordAudioButton() {
  useI18nVersion();
  const capability = useAppStore((state) => state.bootstrap?.capabilities?.localCapture === true);
  const mayRecord = useMayRecord();
  const tooltip = mayRecord
    ? undefined
    : translate(
        capability ? "A member role is required to record audio." : "Audio recording is unavailable on this device.",
      );
  return (
    <Button
      variant="primary"
      className="record-audio-button"
      disabled={!mayRecord}
      title={tooltip}
      onClick={() => {
        localRecordings.select(null);
        appStore.setView("record");
      }}
    >
      <Icon name="mic" />
      {translate("Record audio")}
    </Button>
  );
}

/** The button that leads back to the running recording from elsewhere. */
export function RecordingStrip() {
  useI18nVersion();
  const owned = useLocalRecordings((state) => isOwned(state));
  const active = useLocalRecordings((state) => state.active);
  if (!owned || !active) return null;
  const paused = active.state === "paused";
  return (
    <button
      type="button"
      className="local-record-strip"
      aria-label={translate(paused ? "View paused audio recording" : "View active audio recording")}
      onClick={() => {
        localRecordings.select(active.id);
        appStore.setView("record");
      }}
    >
      <Icon name="mic" />
      <span className="local-record-strip-text">{translate(paused ? "Recording paused" : "Recording audio")}</span>
      <span className="local-record-strip-time">{formatDuration(finite(active.durationMs) / 1000)}</span>
      <Icon name="arrow-right" />
    </button>
  );
}
