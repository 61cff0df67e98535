// The Record view: starts a recording, shows the running one (timer, level,
// pause, resume, stop, markers, live transcript) and, when a saved
// recording is chosen, its details. The parts other screens place (the
// "Record audio" button, the saved list and the recording strip) have files
// of their own.

import { useRef } from "react";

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
import {
  isOwned,
  localRecordings,
  shownRecording,
  useLocalRecordings,
  type LocalRecordingsState,
} from "./localRecordings";
import { detailsLocked } from "./detailsRules";
import { isLive, liveHeadline, type Recording } from "./recording";
import { useFocusHandOff, type RecordBody } from "./useFocusHandOff";
import { useMayRecord } from "./useMayRecord";
import "./record.css";

// A poll while recording changes the running recording's elapsed time and
// level, and little else: the view reads ids and states, the panel what it
// shows but those two, and the timer and the meter read them themselves,
// so that such a poll renders only the timer and the meter.

/** The saved recording chosen for its details, while no running one is shown. */
function selectedSaved(state: LocalRecordingsState): Recording | null {
  if (shownRecording(state) !== null || !isOwned(state) || state.selectedId === null) return null;
  return state.captures.find((recording) => recording.id === state.selectedId) ?? null;
}

export function RecordView({ active }: { active: boolean }) {
  useI18nVersion();
  const capability = useAppStore((state) => state.bootstrap?.capabilities?.localCapture === true);
  const mayRecord = useMayRecord();
  const owned = useLocalRecordings((state) => isOwned(state));
  const loaded = useLocalRecordings((state) => state.loaded);
  const ownerKey = useLocalRecordings((state) => state.ownerKey);
  const error = useLocalRecordings((state) => state.error);
  const syncError = useLocalRecordings((state) => state.syncError);
  const notice = useLocalRecordings((state) => state.notice);
  const busy = useLocalRecordings((state) => state.busy);
  const shown = useLocalRecordings((state) => shownRecording(state) !== null);
  const shownState = useLocalRecordings((state) => shownRecording(state)?.state);
  const shownIsLive = useLocalRecordings((state) => isLive(shownRecording(state)));
  const selected = useLocalRecordings(selectedSaved);
  const strip = useLocalRecordings(
    (state) => isOwned(state) && state.active !== null && state.active.id !== shownRecording(state)?.id,
  );
  const showsDetails = !shown && selected !== null;
  const view = useRef<HTMLDivElement>(null);

  let title = "Record audio";
  if (shown) title = liveHeadline(shownState);
  else if (selected) title = "Your recording";
  let line: string | null = null;
  if (shown) line = "You can leave this view. Recording stays under your control.";
  else if (!selected) line = "A quick note or a conversation, saved on this device.";
  else if (!detailsLocked(selected)) {
    line = "Listen, add it to a project and upload when you’re ready.";
  }

  const classes = ["view-content", "local-record-view"];
  if (shownIsLive) classes.push("is-live-capture");
  const failure = error || syncError;

  let body;
  let bodyKind: RecordBody = "other";
  if (!capability) body = <Notice>{translate("Audio recording is currently unavailable on this device.")}</Notice>;
  else if (!owned || !loaded) body = <p className="muted">{translate("Checking saved audio…")}</p>;
  else if (shown) {
    body = <LivePanel active={active} mayRecord={mayRecord} />;
    bodyKind = "live";
  } else if (showsDetails && selected) {
    bodyKind = "details";
    body = (
      <RecordingDetails
        key={JSON.stringify([ownerKey, selected.id, selected.recordingId ?? null])}
        recording={selected}
        active={active}
      />
    );
  } else {
    bodyKind = "start";
    body = (
      <>
        <StartForm active={active} mayRecord={mayRecord} />
        <SavedRecordings />
      </>
    );
  }
  useFocusHandOff(view, bodyKind, busy, active);

  return (
    <div ref={view} className={classes.join(" ")}>
      <div className="page-heading">
        <button type="button" className="text-button back-link" onClick={() => appStore.setView("activity")}>
          <Icon name="arrow-left" />
          {translate("Activity")}
        </button>
        <h1>{translate(title)}</h1>
        {line && <p className="muted">{translate(line)}</p>}
      </div>
      {failure && <Notice tone="error">{translate(failure)}</Notice>}
      {notice && <Notice tone="success">{translate(notice)}</Notice>}
      {strip && <RecordingStrip />}
      {body}
      {syncError && (
        <Button size="small" className="local-record-sync" onClick={() => void localRecordings.refresh()}>
          <Icon name="refresh" />
          {translate("Check saved audio")}
        </Button>
      )}
    </div>
  );
}
