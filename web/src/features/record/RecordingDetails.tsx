// The details of one saved recording inside the Record view: its progress
// through upload, processing and readiness, the optimization of its audio,
// local playback with marker jumps, its title and project, and the actions
// on it. Mounted anew for each owner, recording and service id.

import { useCallback, useEffect, useReducer, useRef, type FormEvent } from "react";

import { Button } from "../../components/Button";
import { Disclosure } from "../../components/Disclosure";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { translate, useI18nVersion } from "../../i18n/translate";
import {
  type CommandArguments,
  type CommandsTaking,
  invoke,
  type RecordingDetailsArguments,
  type RecordingIdArguments,
} from "../../shared/commands";
import { formatBytes, formatDuration } from "../../shared/format";
import { mayCaptureRole, mayRetryProcessing } from "../../shared/roles";
import { appStore, getAppState, useAppStore } from "../../shared/store";
import { pageHidden, usePageVisible } from "../../shared/visibility";
import { CompressionPanel } from "./CompressionPanel";
import { DeleteDialog } from "./DeleteDialog";
import { DetailsForm } from "./DetailsForm";
import { usePlaybackAddress, useProjects, useQuestionReadiness, useStillOwner } from "./detailsReads";
import {
  deleteWaitsForOptimization,
  detailsLocked,
  detailsStillSyncing,
  mayDelete,
  mayPauseUpload,
  processingFailed,
  projectOptions,
  readyToAsk,
  uploadBlocked,
  uploadOffer,
} from "./detailsRules";
import { detailsReducer, initialDetails } from "./detailsState";
import { LiveTranscript } from "./LiveTranscript";
import { localRecordings, type PerformOptions, useLocalRecordings } from "./localRecordings";
import { MarkerJumps } from "./MarkerJumps";
import { RecordingPlayer } from "./RecordingPlayer";
import { finite, stateLabel, type Recording } from "./recording";
import { RecordingStages } from "./RecordingStages";

// The commands on a saved recording: its id, and for some its details.
type RecordingCommand = CommandsTaking<RecordingIdArguments> | CommandsTaking<RecordingDetailsArguments>;
type OwnArguments<N extends RecordingCommand> = Omit<CommandArguments<N>, "id">;
type PerformArguments<N extends RecordingCommand> =
  Record<string, never> extends OwnArguments<N>
    ? [args?: OwnArguments<N>, options?: PerformOptions]
    : [args: OwnArguments<N>, options?: PerformOptions];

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
  const stillOwner = useStillOwner();
  const shown = active && visible;

  const [details, emit] = useReducer(detailsReducer, recording, initialDetails);
  const { title, project, projects, projectsFailed, readiness, checking, checkFailed, deleteOpen } = details;
  const { url: playbackUrl, failed: playbackFailed, opening, failedWith, lasting, ask: playbackAsk } = details.playback;
  const player = useRef<HTMLAudioElement>(null);

  const inputs = usePlaybackAddress({ recording, active, failedWith, lasting, ask: playbackAsk, stillOwner, emit });
  useProjects(active && !locked && canChange, stillOwner, emit);
  const check = useQuestionReadiness({ recordingId, askable, shown, stillOwner, emit });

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

  const deletable = mayDelete(recording);
  const compression = recording.compression;
  const markers = recording.markers ?? [];
  const originalProject =
    typeof recording.projectId === "string" && recording.projectId !== "" ? recording.projectId : "workspace";
  const edited = title !== (recording.title ?? "") || project !== originalProject;
  const options = projectOptions(projects, recording.projectId, locked).map((option) => ({
    value: option.value,
    label: option.label ?? translate(option.key ?? ""),
  }));

  const uploadLabel = uploadOffer(recording);

  const detailsForm = (
    <DetailsForm
      title={title}
      project={project}
      options={options}
      locked={locked}
      uploaded={recordingId !== null}
      canChange={canChange}
      projectsFailed={projectsFailed}
      edited={edited}
      busy={busy}
      onTitle={(value) => emit({ type: "titleEdited", title: value })}
      onProject={(value) => emit({ type: "projectChosen", project: value })}
      onSave={saveDetails}
    />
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
          {mayPauseUpload(recording) && (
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
          {processingFailed(recording) && (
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
        {detailsStillSyncing(recording) && (
          <p className="muted small">
            {translate("Some recording details are still syncing. Your local copy is kept.")}
          </p>
        )}
      </section>

      {!recordingId && compression && (
        <CompressionPanel
          recording={recording}
          busy={busy}
          enabled={active && !acting && canChange}
          onRetry={() => void perform("compress", "capture_retry_compression")}
          onUseOriginal={() => void perform("original", "capture_use_original")}
        />
      )}

      <div className="local-record-playback">
        {playbackFailed ? (
          <Notice tone="error">{translate("Saved audio could not be played. Try exporting the audio.")}</Notice>
        ) : opening || playbackUrl === null ? (
          <p className="muted small">{translate("Opening saved audio…")}</p>
        ) : (
          shown && (
            <RecordingPlayer
              src={playbackUrl}
              audioRef={player}
              knownSeconds={finite(recording.durationMs) / 1000}
              onFailed={() => emit({ type: "playerFailed", inputs })}
            />
          )
        )}
      </div>

      <LiveTranscript recording={recording} active={active} mayRecord={canChange} reduced />

      {locked || !canChange ? (
        <Disclosure className="local-record-section" summary={translate("Recording details")}>
          {detailsForm}
        </Disclosure>
      ) : (
        <div className="local-record-section">{detailsForm}</div>
      )}

      {markers.length > 0 && (
        <MarkerJumps
          markers={markers}
          disabled={playbackUrl === null || playbackFailed || !active}
          onJump={(seconds) => {
            if (player.current) player.current.currentTime = seconds;
          }}
        />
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
            deleteWaitsForOptimization(recording)
              ? "Wait for audio optimization before deleting the local copy."
              : "Finish the upload and marker syncing before deleting the local copy. You can export the audio to keep another copy.",
          )}
        </p>
      )}

      <DeleteDialog
        open={deleteOpen && active && canChange}
        busy={busy}
        allowed={canChange && deletable}
        onDelete={() => void remove()}
        onClose={closeDelete}
      />
    </div>
  );
}
