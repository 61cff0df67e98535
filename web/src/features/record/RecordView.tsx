// The Record view: starts a recording, shows the running one (timer, level,
// pause, resume, stop, markers, live transcript) and, when a saved
// recording is chosen, its details. The parts other screens place (the
// "Record audio" button, the saved list and the recording strip) have files
// of their own.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { translate, useI18nVersion } from "../../i18n/translate";
import { appStore, useAppStore } from "../../shared/store";
import { LivePanel } from "./LivePanel";
import { RecordingDetails } from "./RecordingDetails";
import { RecordingStrip } from "./RecordingStrip";
import { SavedRecordings } from "./SavedRecordings";
import { StartForm } from "./StartForm";
import { isOwned, localRecordings, useLocalRecordings, type LocalRecordingsState } from "./localRecordings";
import { detailsLocked } from "./detailsRules";
import { isLive, liveHeadline, type Recording } from "./recording";
import { useMayRecord } from "./useMayRecord";
import "./record.css";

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
  if (shown) title = liveHeadline(shown.state);
  else if (selected) title = "Your recording";
  let line: string | null = null;
  if (shown) line = "You can leave this view. Recording stays under your control.";
  else if (!selected) line = "A quick note or a conversation, saved on this device.";
  else if (!detailsLocked(selected)) {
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
