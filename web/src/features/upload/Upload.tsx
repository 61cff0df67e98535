// Upload: picks documents through the native dialog, starts their upload to
// the workspace or a project, and follows the core's upload jobs by polling
// document_upload_jobs while the view is shown. Every job action and start
// runs alone; a load token drops job lists fetched before an action.

import { useEffect, useReducer, useRef } from "react";

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { SelectField } from "../../components/SelectField";
import { translate, translateCount, useI18nVersion } from "../../i18n/translate";
import { capabilityEnabled } from "../../shared/capabilities";
import {
  apiRequest,
  type CommandsTaking,
  type DocumentJobArguments,
  type DocumentUploadArguments,
  invoke,
  openWeb,
} from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { listFrom, text } from "../../shared/replies";
import { mayCaptureRole } from "../../shared/roles";
import { appStore, useAppStore } from "../../shared/store";
import { usePolling } from "../../shared/usePolling";
import { DuplicateDialog } from "./DuplicateDialog";
import { FilePicker } from "./FilePicker";
import { JobCard } from "./JobCard";
import "./upload.css";
import { initialUpload, jobsFrom, picksFrom, projectsFrom, uploadReducer, type JobView } from "./uploadState";

const POLL_MS = 2000;

export function Upload({ active }: { active: boolean }) {
  useI18nVersion();
  const session = useAppStore((state) => state.session);
  const capabilities = useAppStore((state) => state.bootstrap?.capabilities);
  const roleAllowed = mayCaptureRole(session?.role);
  const mayUpload = capabilityEnabled(capabilities, "documentUpload") && roleAllowed;

  const [state, emit] = useReducer(uploadReducer, initialUpload);
  const { picked, jobs, projects, destination, busy, error, success, duplicate, shownJobs } = state;

  const mounted = useRef(true);
  const actionRunning = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // ---- The jobs, polled only while the view is active and the user may
  // upload; a start or an action drops the lists fetched before it.
  const jobsPoll = usePolling(
    async (current) => {
      if (actionRunning.current) return;
      try {
        const reply = await invoke("document_upload_jobs");
        if (current()) emit({ type: "jobsLoaded", jobs: jobsFrom(reply) });
      } catch (failure) {
        if (current()) emit({ type: "failed", error: errorText(failure) });
      }
    },
    { enabled: active && mayUpload, every: POLL_MS },
  );

  // ---- Becoming inactive drops the replies in flight, a refresh's too.
  const { invalidate } = jobsPoll;
  useEffect(() => {
    if (!active) invalidate();
  }, [active, invalidate]);

  // ---- Projects, each time the view becomes active.
  useEffect(() => {
    if (!active) return;
    apiRequest("projects", { limit: 50 }).then(
      (reply) => mounted.current && emit({ type: "projectsRead", projects: projectsFrom(listFrom(reply, "projects")) }),
      (failure: unknown) => mounted.current && emit({ type: "failed", error: errorText(failure) }),
    );
  }, [active]);

  const pick = async () => {
    emit({ type: "pickStarted" });
    try {
      const reply = await invoke("document_pick_files");
      if (mounted.current) emit({ type: "picked", files: picksFrom(reply) });
    } catch (failure) {
      if (mounted.current) emit({ type: "failed", error: errorText(failure) });
    } finally {
      if (mounted.current) emit({ type: "idle" });
    }
  };

  const start = async () => {
    if (picked.length === 0 || !mayUpload || actionRunning.current) return;
    actionRunning.current = true;
    jobsPoll.invalidate();
    emit({ type: "startStarted" });
    const request: DocumentUploadArguments["request"] = { fileIds: picked.map((file) => file.id) };
    if (destination !== "workspace") request.projectId = destination;
    try {
      const reply = jobsFrom(await invoke("document_upload_start", { request }));
      if (!mounted.current) return;
      emit({
        type: "started",
        jobs: reply,
        success: translate("Upload started. You can keep using Lumivare while it finishes."),
      });
    } catch (failure) {
      if (mounted.current) emit({ type: "failed", error: errorText(failure) });
    } finally {
      actionRunning.current = false;
      if (mounted.current) emit({ type: "idle" });
    }
  };

  const jobAction = async (command: CommandsTaking<DocumentJobArguments>, job: JobView, closesDialog = false) => {
    if (actionRunning.current) return;
    actionRunning.current = true;
    jobsPoll.invalidate();
    emit({ type: "actionStarted" });
    let done = false;
    try {
      await invoke(command, { id: job.id });
      done = true;
    } catch (failure) {
      if (mounted.current) emit({ type: "failed", error: errorText(failure) });
    }
    actionRunning.current = false;
    if (!mounted.current) return;
    emit({ type: "actionEnded", closesDialog: done && closesDialog });
    await jobsPoll.refresh();
  };

  const workspaceName = session?.workspaceName || translate("Current workspace");
  const destinations = [
    { value: "workspace", label: workspaceName },
    ...projects.map((project) => ({ value: project.value, label: project.label ?? translate("Untitled project") })),
  ];

  return (
    <div className="view-content upload-view">
      <div className="page-heading">
        <h1>{translate("Upload documents")}</h1>
        <p className="muted">{translate("Add a source. Ask your next question.")}</p>
      </div>

      <div className="card upload-card">
        <SelectField
          id="upload-destination"
          label={translate("Save to")}
          selectLabel={translate("Upload destination")}
          value={destination}
          options={destinations}
          disabled={busy}
          onChange={(value) => emit({ type: "destinationChosen", destination: value })}
        />
        <FilePicker
          picked={picked}
          busy={busy}
          mayUpload={mayUpload}
          onPick={() => void pick()}
          onRemove={(id) => emit({ type: "pickRemoved", id })}
          onStart={() => void start()}
        />
        {!mayUpload && (
          <Notice>
            {translate(
              roleAllowed
                ? "Document uploads are not enabled in this build. You can upload through your Lumivare workspace."
                : "Your role can review documents but cannot upload them. Ask a workspace admin for member access.",
            )}
          </Notice>
        )}
      </div>

      {error && <Notice tone="error">{error}</Notice>}
      {success && <Notice tone="success">{success}</Notice>}

      {jobs.length > 0 && (
        <section className="recent-section">
          <div className="section-row">
            <h2>{translate("Uploads")}</h2>
            <span className="muted small">{translateCount(jobs.length, "{count} file", "{count} files")}</span>
          </div>
          <ul className="upload-jobs">
            {jobs.slice(0, shownJobs).map((job) => (
              <JobCard
                key={job.id}
                job={job}
                busy={busy}
                onAction={(command) => void jobAction(command, job)}
                onReview={() => emit({ type: "duplicateOpened", job })}
                onAsk={() => appStore.askSource("document", text(job.documentId), text(job.name))}
              />
            ))}
          </ul>
          {jobs.length > shownJobs && (
            <Button variant="secondary" className="full-width" onClick={() => emit({ type: "moreShown" })}>
              {translate("Show more uploads")}
            </Button>
          )}
        </section>
      )}

      <Button
        variant="secondary"
        className="full-width"
        onClick={() =>
          openWeb("/documents").catch(
            (failure: unknown) => mounted.current && emit({ type: "failed", error: errorText(failure) }),
          )
        }
      >
        <Icon name="folder" />
        {translate("Open document library")}
        <Icon name="external" />
      </Button>
      <p className="quiet-footnote">
        {translate("Extraction and indexing run in the cloud. Your original files stay on this device.")}
      </p>

      <DuplicateDialog
        duplicate={duplicate}
        busy={busy}
        error={error}
        onConfirm={() => duplicate && void jobAction("document_upload_confirm_duplicate", duplicate, true)}
        onDecline={() => duplicate && void jobAction("document_upload_decline_duplicate", duplicate, true)}
        onClose={() => emit({ type: "duplicateClosed" })}
      />
    </div>
  );
}
