// The details of one saved recording inside the Record view: its progress
// through upload, processing and readiness, the optimization of its audio,
// local playback with marker jumps, its title and project, and the actions
// on it. Mounted anew for each owner, recording and service id.

import { useCallback, useEffect, useReducer, useRef, type FormEvent } from "react";

import {
  apiRequest,
  type CommandArguments,
  type CommandsTaking,
  invoke,
  type RecordingDetailsArguments,
  type RecordingIdArguments,
} from "../../shared/commands";
import { formatBytes, formatDuration } from "../../shared/format";
import { listFrom } from "../../shared/replies";
import { mayCaptureRole } from "../../shared/roles";
import { isSourceReady } from "../../shared/sources";
import { appStore, getAppState, useAppStore } from "../../shared/store";
import { pageHidden, usePageVisible } from "../../shared/visibility";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { SelectField } from "../../components/SelectField";
import { TextField } from "../../components/TextField";
import { formatNumber, translate, useI18nVersion } from "../../i18n/translate";
import {
  detailsLocked,
  mayDelete,
  mayRetryProcessing,
  optimizing,
  projectOptions,
  readyToAsk,
  uploadBlocked,
} from "./detailsRules";
import { detailsReducer, initialDetails, playbackInputs, refusalPassing } from "./detailsState";
import { LiveTranscript } from "./LiveTranscript";
import { currentOwnerKey, localRecordings, type PerformOptions, useLocalRecordings } from "./localRecordings";
import { failureCode, finite, stateLabel, type Recording } from "./recording";
import { RecordingStages } from "./RecordingStages";

const READINESS_WINDOW_MS = 120_000;
const READINESS_EVERY_MS = 5000;
const PLAYBACK_RETRY_MS = 3000;

// The commands on a saved recording: its id, and for some its details.
type RecordingCommand = CommandsTaking<RecordingIdArguments> | CommandsTaking<RecordingDetailsArguments>;
type OwnArguments<N extends RecordingCommand> = Omit<CommandArguments<N>, "id">;
type PerformArguments<N extends RecordingCommand> =
  Record<string, never> extends OwnArguments<N>
    ? [args?: OwnArguments<N>, options?: PerformOptions]
    : [args: OwnArguments<N>, options?: PerformOptions];

function singleItem(reply: unknown): unknown {
  if (typeof reply !== "object" || reply === null) return reply;
  const record = reply as Record<string, unknown>;
  if (record.data !== undefined && record.data !== null) return record.data;
  if (record.recording !== undefined && record.recording !== null) return record.recording;
  return reply;
}

export function RecordingDetails({ recording, active }: { recording: Recording; active: boolean }) {
  useI18nVersion();
  const visible = usePageVisible();
  const role = useAppStore((state) => state.session?.role);
  const qaEnabled = useAppStore((state) => state.bootstrap?.capabilities?.qa === true);
  const busy = useLocalRecordings((state) => state.busy);
  const acting = busy !== null;
  const canChange = mayCaptureRole(role);
  const canRetry = mayRetryProcessing(role);
  const locked = detailsLocked(recording);
  const askable = readyToAsk(recording);
  const recordingId =
    typeof recording.recordingId === "string" && recording.recordingId !== "" ? recording.recordingId : null;
  const id = recording.id;
  const owner = useRef(currentOwnerKey());
  const stillOwner = () => currentOwnerKey() === owner.current;
  const shown = active && visible;

  const [details, emit] = useReducer(detailsReducer, recording, initialDetails);
  const { title, project, projects, projectsFailed, readiness, checking, checkFailed, deleteOpen } = details;
  const { url: playbackUrl, failed: playbackFailed, opening, failedWith, lasting, ask: playbackAsk } = details.playback;
  const player = useRef<HTMLAudioElement>(null);

  // ---- Playback address: asked anew each time the view becomes active.
  // A refusal that passes by itself (the session was being refreshed) is
  // asked again after a few seconds, so the notice does not outlive its
  // cause; a player that failed, or a refusal met while the record was still
  // open, is asked again once what playback depends on changes, never for a
  // mere save of the record. Any other refusal stays until the view is
  // mounted anew.
  const inputs = playbackInputs(recording);
  const inputsNow = useRef(inputs);
  inputsNow.current = inputs;
  useEffect(() => emit({ type: "recordChanged", inputs }), [failedWith, inputs]);
  useEffect(() => {
    if (!active || lasting) return undefined;
    let current = true;
    let again: ReturnType<typeof setTimeout> | undefined;
    // A failure is kept with the inputs this request was made for, so a
    // record changed meanwhile asks again (the effect above).
    const askedWith = inputsNow.current;
    invoke("capture_playback_url", { id }).then(
      (url) => {
        if (!current || !stillOwner()) return;
        if (typeof url === "string" && url !== "") emit({ type: "playbackAnswered", url });
        else emit({ type: "playerFailed", inputs: askedWith });
      },
      (failure) => {
        if (!current || !stillOwner()) return;
        const code = failureCode(failure);
        emit({ type: "playbackRefused", code, inputs: askedWith });
        if (refusalPassing(code) === "by-itself")
          again = setTimeout(() => emit({ type: "playbackAgain" }), PLAYBACK_RETRY_MS);
      },
    );
    return () => {
      current = false;
      clearTimeout(again);
    };
  }, [active, lasting, id, playbackAsk]);

  // ---- Projects: read once per mount while they may be chosen.
  const projectsRead = useRef(false);
  useEffect(() => {
    if (!active || locked || !canChange || projectsRead.current) return;
    projectsRead.current = true;
    let current = true;
    apiRequest("projects", { limit: 50 }).then(
      (reply) => {
        if (current && stillOwner())
          emit({
            type: "projectsRead",
            projects: listFrom<Record<string, unknown>>(reply, "projects").filter(
              (entry) => typeof entry === "object" && entry !== null,
            ),
          });
      },
      () => {
        if (current && stillOwner()) emit({ type: "projectsFailed" });
      },
    );
    return () => {
      current = false;
    };
  }, [active, locked, canChange]);

  // ---- Question readiness: checks 5 s apart for 120 s from each start or
  // return to visibility. Every check and every hiding advances the token,
  // which voids the replies and timers of the checks before.
  const readinessToken = useRef(0);
  const deadline = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const shownNow = useRef(shown);
  shownNow.current = shown;
  const check = useCallback(
    async (automatic: boolean) => {
      if (!shownNow.current || pageHidden() || !stillOwner() || recordingId === null) return;
      if (automatic && Date.now() >= deadline.current) return;
      clearTimeout(timer.current);
      readinessToken.current += 1;
      const token = readinessToken.current;
      emit({ type: "checkStarted" });
      try {
        const item = singleItem(await apiRequest("recording", { id: recordingId }));
        if (token !== readinessToken.current) return;
        const ready = (item as { id?: unknown } | null)?.id === recordingId && isSourceReady(item, "recording");
        emit({ type: "checkAnswered", ready });
        if (!ready && Date.now() < deadline.current)
          timer.current = setTimeout(() => void check(true), READINESS_EVERY_MS);
      } catch {
        if (token !== readinessToken.current) return;
        emit({ type: "checkFailed" });
      }
    },
    [recordingId],
  );
  useEffect(() => {
    if (!shown || !askable) return undefined;
    deadline.current = Date.now() + READINESS_WINDOW_MS;
    void check(true);
    return () => {
      readinessToken.current += 1;
      clearTimeout(timer.current);
      emit({ type: "checkStopped" });
    };
  }, [shown, askable, check]);

  // ---- The delete dialog only while it can be used.
  useEffect(() => {
    if (!active || !canChange) emit({ type: "deleteClosed" });
  }, [active, canChange]);
  const closeDelete = useCallback(() => emit({ type: "deleteClosed" }), []);

  const trimmedTitle = () => title.trim() || (recording.title ?? "");
  const projectId = () => (project === "workspace" ? null : project);
  // The command's own arguments besides the id: a command that needs more
  // (a title) cannot be called without them.
  const perform = <N extends RecordingCommand>(key: string, command: N, ...[args, options]: PerformArguments<N>) =>
    localRecordings.perform(key, () => invoke(command, { id, ...args }), options);

  const saveDetails = (event: FormEvent) => {
    event.preventDefault();
    void perform(
      "details",
      "capture_update",
      { title: trimmedTitle(), projectId: projectId() },
      { notice: "Recording details saved." },
    );
  };
  const upload = () => void perform("upload", "capture_upload", { title: trimmedTitle(), projectId: projectId() });
  const retryProcessing = () => {
    if (!mayRetryProcessing(getAppState().session?.role)) return;
    void perform("retry-processing", "capture_retry_processing");
  };
  const openInLumivare = () => {
    if (recordingId === null) return;
    void localRecordings.perform("open", () =>
      invoke("desktop_open_web", { path: `/recordings/${encodeURIComponent(recordingId)}` }),
    );
  };
  const ask = () => {
    if (!active || pageHidden() || readiness !== "ready" || recordingId === null) return;
    appStore.askSource("recording", recordingId, recording.title ?? "");
  };
  const remove = async () => {
    const result = await perform("remove", "capture_remove", {}, { removeId: id, notice: "Local audio deleted." });
    if (result.ok) emit({ type: "deleteClosed" });
  };

  const state = recording.state ?? "";
  const deletable = mayDelete(recording);
  const compression = recording.compression;
  const optimizingNow = optimizing(recording);
  const markers = recording.markers ?? [];
  const originalProject =
    typeof recording.projectId === "string" && recording.projectId !== "" ? recording.projectId : "workspace";
  const edited = title !== (recording.title ?? "") || project !== originalProject;
  const options = projectOptions(projects, recording.projectId, locked).map((option) => ({
    value: option.value,
    label: option.label ?? translate(option.key ?? ""),
  }));

  let uploadLabel: string | null = null;
  if (state === "upload_failed") uploadLabel = "Retry upload";
  else if (state === "upload_paused") uploadLabel = "Resume upload";
  else if (state === "saved_local" || state === "stopped") uploadLabel = "Upload now";

  let compressionHeading = "Original audio selected";
  let compressionText = "The original file will be uploaded. Playback works across your devices.";
  let compressionValues: Record<string, string> | undefined;
  if (optimizingNow) {
    compressionHeading = "Optimizing audio…";
    compressionText = "Making a smaller upload. You can leave this view; your original audio stays on this device.";
  } else if (compression?.state === "failed") {
    compressionHeading = "Audio optimization needs attention";
    compressionText = "Your original audio is safe. Retry optimization or upload the larger original.";
  } else if (recording.asset?.format === "ogg-opus") {
    compressionHeading = "Audio optimized";
    if (typeof compression?.optimizedBytes === "number") {
      compressionText = "{original} → {optimized} to upload. Playback works across your devices.";
      compressionValues = {
        original: formatBytes(compression.originalBytes),
        optimized: formatBytes(compression.optimizedBytes),
      };
    }
  }

  const detailsForm = (
    <form className="local-record-details form-stack" onSubmit={saveDetails}>
      <TextField
        id="saved-record-title"
        label={translate("Title")}
        type="text"
        dir="auto"
        maxLength={240}
        value={title}
        readOnly={locked || !canChange}
        disabled={acting}
        onChange={(value) => emit({ type: "titleEdited", title: value })}
      />
      <SelectField
        id="saved-record-project"
        label={translate("Project")}
        value={project}
        options={options}
        disabled={locked || !canChange || acting}
        onChange={(value) => emit({ type: "projectChosen", project: value })}
      />
      {projectsFailed && !locked && (
        <p className="muted small">
          {translate(
            "Projects could not be loaded. Keep this recording in the current workspace or reopen it to retry.",
          )}
        </p>
      )}
      {locked ? (
        <p className="muted small">
          {translate(
            recordingId
              ? "This upload has started. Edit details in Lumivare after it finishes."
              : "This recording’s details can’t be changed right now.",
          )}
        </p>
      ) : (
        canChange &&
        edited && (
          <Button type="submit" busy={busy === "details"} disabled={acting}>
            {translate("Save details")}
          </Button>
        )
      )}
    </form>
  );

  return (
    <div className="card local-record-review form-stack">
      <div className="local-record-review-meta">
        <span className={askable ? "badge" : "badge neutral"}>
          {askable && <Icon name="check" />}
          {translate(stateLabel(recording.state))}
        </span>
        <span className="muted small">
          {formatDuration(finite(recording.durationMs) / 1000)} · {formatBytes(recording.sizeBytes)}
        </span>
      </div>

      <section className="local-record-progress" aria-label={translate("Recording progress")}>
        {askable ? (
          <p className="local-record-progress-copy">{translate("Your recording is ready to review in Lumivare.")}</p>
        ) : (
          <RecordingStages recording={recording} role={role} />
        )}
        <div className="local-record-progress-actions">
          {(state === "uploading" || state === "upload_waiting") && (
            <Button
              busy={busy === "pause-upload"}
              disabled={acting || !active || !canChange}
              onClick={() => void perform("pause-upload", "capture_pause_upload")}
            >
              <Icon name="pause" />
              {translate("Pause upload")}
            </Button>
          )}
          {uploadLabel && (
            <Button
              variant="primary"
              busy={busy === "upload"}
              disabled={acting || !active || !canChange || uploadBlocked(recording)}
              onClick={upload}
            >
              {translate(uploadLabel)}
              <Icon name="external" />
            </Button>
          )}
          {state === "processing_failed" && (
            <Button
              busy={busy === "retry-processing"}
              disabled={acting || !active || !canRetry}
              onClick={retryProcessing}
            >
              <Icon name="refresh" />
              {translate("Retry processing")}
            </Button>
          )}
          {askable && (
            <Button
              variant="primary"
              disabled={acting || !active || readiness !== "ready" || checking || !qaEnabled}
              onClick={ask}
            >
              {translate("Ask this recording")}
              <Icon name="arrow-right" />
            </Button>
          )}
          {recordingId && (
            <Button busy={busy === "open"} disabled={acting || !active} onClick={openInLumivare}>
              {translate("Open in Lumivare")}
              <Icon name="external" />
            </Button>
          )}
        </div>
        {askable && readiness !== "ready" && (
          <div className="local-record-readiness">
            <p className="muted small">
              {translate(
                checking || (readiness === "unknown" && !checkFailed)
                  ? "Checking question readiness…"
                  : checkFailed
                    ? "Question access could not be checked."
                    : "This recording is not ready for questions yet.",
              )}
            </p>
            {(readiness !== "unknown" || checkFailed) && !checking && (
              <Button size="small" onClick={() => void check(false)}>
                {translate("Check readiness")}
              </Button>
            )}
          </div>
        )}
        {state === "ready" && recording.error && (
          <p className="muted small">
            {translate("Some recording details are still syncing. Your local copy is kept.")}
          </p>
        )}
      </section>

      {!recordingId && compression && (
        <section
          className="local-record-compression"
          aria-label={translate("Audio compression")}
          aria-busy={optimizingNow || undefined}
        >
          <span className={optimizingNow ? "local-record-compression-icon spin" : "local-record-compression-icon"}>
            <Icon name={optimizingNow ? "loader" : "file-audio"} />
          </span>
          <div className="local-record-compression-copy">
            <h3>{translate(compressionHeading)}</h3>
            <p className="muted small">{translate(compressionText, compressionValues)}</p>
            {compression.state === "failed" && (
              <div className="local-record-compression-actions">
                <Button
                  size="small"
                  busy={busy === "compress"}
                  disabled={!active || acting || !canChange}
                  onClick={() => void perform("compress", "capture_retry_compression")}
                >
                  <Icon name="refresh" />
                  {translate("Retry optimization")}
                </Button>
                <Button
                  size="small"
                  busy={busy === "original"}
                  disabled={!active || acting || !canChange}
                  onClick={() => void perform("original", "capture_use_original")}
                >
                  {translate("Use original audio")}
                </Button>
              </div>
            )}
          </div>
        </section>
      )}

      <div className="local-record-playback">
        {playbackFailed ? (
          <Notice tone="error">{translate("Saved audio could not be played. Try exporting the audio.")}</Notice>
        ) : opening || playbackUrl === null ? (
          <p className="muted small">{translate("Opening saved audio…")}</p>
        ) : (
          shown && (
            <audio
              ref={player}
              className="local-record-player"
              controls
              preload="metadata"
              src={playbackUrl}
              aria-label={translate("Saved recording playback")}
              onError={() => emit({ type: "playerFailed", inputs })}
            />
          )
        )}
      </div>

      <LiveTranscript recording={recording} active={active} mayRecord={canChange} reduced />

      {locked || !canChange ? (
        <details className="local-record-section">
          <summary>
            {translate("Recording details")}
            <Icon name="chevron-down" />
          </summary>
          {detailsForm}
        </details>
      ) : (
        <div className="local-record-section">{detailsForm}</div>
      )}

      {markers.length > 0 && (
        <details className="local-record-section local-record-markers">
          <summary>
            {translate("Markers")} <span className="muted">{formatNumber(markers.length)}</span>
            <Icon name="chevron-down" />
          </summary>
          <ul>
            {markers.map((marker) => (
              <li key={marker.id}>
                <button
                  type="button"
                  className="link-button"
                  disabled={playbackUrl === null || playbackFailed || !active}
                  onClick={() => {
                    if (player.current) player.current.currentTime = finite(marker.atMs) / 1000;
                  }}
                >
                  <span className="local-record-marker-time">{formatDuration(finite(marker.atMs) / 1000)}</span>
                  <span>{marker.label || translate("Marker")}</span>
                </button>
              </li>
            ))}
          </ul>
        </details>
      )}

      {!canChange && (
        <p className="muted small">
          {translate(
            "Your workspace role allows playback and export. A member role is required to change, upload or delete saved recordings.",
          )}
        </p>
      )}

      <Button
        disabled={acting}
        onClick={() => {
          appStore.setView("activity");
        }}
      >
        {translate(recordingId ? "Back to activity" : "Keep saved on this device")}
      </Button>

      <div className="local-record-file-actions">
        <Button busy={busy === "export"} disabled={acting} onClick={() => void perform("export", "capture_export")}>
          <Icon name="download" />
          {translate("Export audio")}
        </Button>
        <Button
          variant="danger"
          disabled={acting || !canChange || !deletable}
          onClick={() => emit({ type: "deleteOpened" })}
        >
          <Icon name="trash" />
          {translate("Delete local copy")}
        </Button>
      </div>
      {!deletable && (
        <p className="muted small">
          {translate(
            compression?.state === "encoding"
              ? "Wait for audio optimization before deleting the local copy."
              : "Finish the upload and marker syncing before deleting the local copy. You can export the audio to keep another copy.",
          )}
        </p>
      )}

      <Dialog
        open={deleteOpen && active && canChange}
        title={translate("Delete the local audio?")}
        description={translate(
          "This removes the saved copy from this device. Any recording already uploaded to Lumivare stays in your workspace.",
        )}
        onClose={closeDelete}
      >
        <div className="dialog-actions">
          <Button
            variant="danger"
            busy={busy === "remove"}
            disabled={(acting && busy !== "remove") || !canChange || !deletable}
            onClick={() => void remove()}
          >
            {translate("Delete local copy")}
          </Button>
          <Button onClick={closeDelete}>{translate("Keep audio")}</Button>
        </div>
      </Dialog>
    </div>
  );
}
