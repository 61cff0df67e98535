// Upload: picks documents through the native dialog, starts their upload to
// the workspace or a project, and follows the core's upload jobs by polling
// document_upload_jobs while the view is shown. Every job action and start
// runs alone; a load token drops job lists fetched before an action.

import { useCallback, useEffect, useRef, useState } from "react";

import {
  apiRequest,
  type CommandsTaking,
  type DocumentJobArguments,
  type DocumentUploadArguments,
  invoke,
  openWeb,
} from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { capabilityEnabled } from "../../shared/capabilities";
import { formatBytes } from "../../shared/format";
import { listFrom, text } from "../../shared/replies";
import { mayCaptureRole } from "../../shared/roles";
import { appStore, useAppStore } from "../../shared/store";
import { usePageVisible } from "../../shared/visibility";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { IconButton } from "../../components/IconButton";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { SelectField } from "../../components/SelectField";
import { formatNumber, translate, translateCount, useI18nVersion } from "../../i18n/translate";
import "./upload.css";

const POLL_MS = 2000;
const MAX_PICKED = 10;
const PAGE = 20;

export interface PickedFile {
  id: string;
  name?: string;
  size?: number;
  mimeType?: string;
}

export interface JobView {
  id: string;
  name?: string;
  state?: string;
  documentId?: string | null;
  totalBytes?: number;
  sentBytes?: number;
  error?: string | null;
}

const LABELS: Readonly<Record<string, string>> = {
  queued: "Queued",
  uploading: "Uploading",
  uploaded: "Processing",
  // Between the transfer and the completion call: the document is on its way
  // into processing, and there is nothing for the user to do.
  finalizing: "Processing",
  processing: "Processing",
  indexing: "Indexing",
  ready: "Ready for questions",
  failed: "Needs attention",
  error: "Needs attention",
  processing_failed: "Processing failed",
  cancelled: "Cancelled",
  duplicate_confirmation_required: "A matching document already exists",
};

export function jobLabel(state: unknown): string {
  const key = text(state);
  return translate(Object.hasOwn(LABELS, key) ? (LABELS[key] as string) : "Needs attention");
}

/** The percent sent, or null while unknown. */
export function jobPercent(job: JobView): number | null {
  const total = job.totalBytes;
  const sent = job.sentBytes;
  if (typeof total !== "number" || total === 0 || typeof sent !== "number") return null;
  return Math.min(100, Math.round((sent / total) * 100));
}

function jobsFrom(reply: unknown): JobView[] {
  return (Array.isArray(reply) ? reply : []).filter(
    (job): job is JobView => typeof job === "object" && job !== null && typeof (job as JobView).id === "string",
  );
}

const DISMISSABLE = ["ready", "failed", "error", "cancelled", "duplicate_confirmation_required"];

export function Upload({ active }: { active: boolean }) {
  useI18nVersion();
  const session = useAppStore((state) => state.session);
  const capabilities = useAppStore((state) => state.bootstrap?.capabilities);
  const visible = usePageVisible();
  const roleAllowed = mayCaptureRole(session?.role);
  const mayUpload = capabilityEnabled(capabilities, "documentUpload") && roleAllowed;

  const [picked, setPicked] = useState<PickedFile[]>([]);
  const [jobs, setJobs] = useState<JobView[]>([]);
  const [projects, setProjects] = useState<unknown[]>([]);
  const [destination, setDestination] = useState("workspace");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [duplicate, setDuplicate] = useState<JobView | null>(null);
  const [shownJobs, setShownJobs] = useState(PAGE);

  const mounted = useRef(true);
  const token = useRef(0);
  const loadInFlight = useRef(0);
  const actionRunning = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const loadJobs = useCallback(async (timed: boolean) => {
    if (actionRunning.current) return;
    if (timed && loadInFlight.current !== 0) return;
    token.current += 1;
    const mine = token.current;
    loadInFlight.current = mine;
    try {
      const reply = await invoke("document_upload_jobs");
      if (mounted.current && mine === token.current) setJobs(jobsFrom(reply));
    } catch (failure) {
      if (mounted.current && mine === token.current) setError(errorText(failure));
    } finally {
      if (loadInFlight.current === mine) loadInFlight.current = 0;
    }
  }, []);

  // ---- Polling: only while active, visible and allowed.
  useEffect(() => {
    if (!active || !mayUpload || !visible) return undefined;
    void loadJobs(false);
    const timer = setInterval(() => void loadJobs(true), POLL_MS);
    return () => clearInterval(timer);
  }, [active, mayUpload, visible, loadJobs]);

  // ---- Becoming inactive drops the replies in flight.
  useEffect(() => {
    if (!active) {
      token.current += 1;
      loadInFlight.current = 0;
    }
  }, [active]);

  // ---- Projects, each time the view becomes active.
  useEffect(() => {
    if (!active) return;
    apiRequest("projects", { limit: 50 }).then(
      (reply) =>
        mounted.current &&
        setProjects(listFrom(reply, "projects").filter((item) => typeof item === "object" && item !== null)),
      (failure: unknown) => mounted.current && setError(errorText(failure)),
    );
  }, [active]);

  const pick = async () => {
    setError("");
    setSuccess("");
    setBusy(true);
    try {
      const reply = await invoke("document_pick_files");
      if (!mounted.current) return;
      const files = (Array.isArray(reply) ? reply : []).filter(
        (file): file is PickedFile =>
          typeof file === "object" && file !== null && typeof (file as PickedFile).id === "string",
      );
      setPicked((current) => {
        const next = [...current];
        for (const file of files) if (!next.some((known) => known.id === file.id)) next.push(file);
        return next.slice(0, MAX_PICKED);
      });
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const start = async () => {
    if (picked.length === 0 || !mayUpload || actionRunning.current) return;
    actionRunning.current = true;
    token.current += 1;
    setBusy(true);
    setError("");
    setSuccess("");
    const request: DocumentUploadArguments["request"] = { fileIds: picked.map((file) => file.id) };
    if (destination !== "workspace") request.projectId = destination;
    try {
      const reply = jobsFrom(await invoke("document_upload_start", { request }));
      if (!mounted.current) return;
      setJobs((current) => [...reply, ...current.filter((job) => !reply.some((started) => started.id === job.id))]);
      setPicked([]);
      setSuccess(translate("Upload started. You can keep using Lumivare while it finishes."));
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      actionRunning.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const jobAction = async (command: CommandsTaking<DocumentJobArguments>, job: JobView, closesDialog = false) => {
    if (actionRunning.current) return;
    actionRunning.current = true;
    token.current += 1;
    setBusy(true);
    setError("");
    try {
      await invoke(command, { id: job.id });
      if (mounted.current && closesDialog) setDuplicate(null);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
    actionRunning.current = false;
    if (!mounted.current) return;
    setBusy(false);
    await loadJobs(false);
  };

  const workspaceName = session?.workspaceName || translate("Current workspace");
  const destinations = [
    { value: "workspace", label: workspaceName },
    ...projects.map((project) => {
      const item = project as { id?: unknown; name?: unknown; title?: unknown };
      return { value: text(item.id), label: text(item.name) || text(item.title) || translate("Untitled project") };
    }),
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
          onChange={setDestination}
        />
        {picked.length > 0 ? (
          <>
            <ul className="selected-file-list">
              {picked.map((file) => {
                const name = text(file.name);
                return (
                  <li key={file.id}>
                    <Icon name="document" />
                    <span className="file-name" title={name} dir="auto">
                      {name}
                    </span>
                    <span className="muted small">{formatBytes(file.size)}</span>
                    <IconButton
                      label={translate("Remove {name}", { name })}
                      icon="close"
                      disabled={busy}
                      onClick={() => setPicked((current) => current.filter((known) => known.id !== file.id))}
                    />
                  </li>
                );
              })}
            </ul>
            <div className="upload-actions">
              <Button variant="secondary" disabled={busy} onClick={() => void pick()}>
                <Icon name="plus" />
                {translate("Add files")}
              </Button>
              <Button variant="primary" disabled={!mayUpload} busy={busy} onClick={() => void start()}>
                <Icon name="upload-cloud" />
                {translate("Upload")}
              </Button>
            </div>
          </>
        ) : (
          <div className="upload-pick-area">
            <Icon name="document-plus" size={28} />
            <h2>{translate("Your next source starts here")}</h2>
            <p className="muted small">{translate("PDF up to 25 MB, DOCX up to 5 MB, Markdown up to 500 KB.")}</p>
            <Button variant="primary" disabled={!mayUpload} busy={busy} onClick={() => void pick()}>
              <Icon name="plus" />
              {translate("Choose files")}
            </Button>
            <p className="muted small">{translate("Choose up to 10 files. Workspace limits also apply.")}</p>
          </div>
        )}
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
                onReview={() => {
                  setError("");
                  setDuplicate(job);
                }}
                onAsk={() => appStore.askSource("document", text(job.documentId), text(job.name))}
              />
            ))}
          </ul>
          {jobs.length > shownJobs && (
            <Button variant="secondary" className="full-width" onClick={() => setShownJobs((count) => count + PAGE)}>
              {translate("Show more uploads")}
            </Button>
          )}
        </section>
      )}

      <Button
        variant="secondary"
        className="full-width"
        onClick={() =>
          openWeb("/documents").catch((failure: unknown) => mounted.current && setError(errorText(failure)))
        }
      >
        <Icon name="folder" />
        {translate("Open document library")}
        <Icon name="external" />
      </Button>
      <p className="quiet-footnote">
        {translate("Extraction and indexing run in the cloud. Your original files stay on this device.")}
      </p>

      <Dialog
        open={duplicate !== null}
        title={translate("Keep another copy?")}
        description={translate(
          "A matching document already exists in this destination. Keeping another copy adds a separate document.",
        )}
        returnFocusId="upload-destination"
        onClose={() => setDuplicate(null)}
      >
        {duplicate && (
          <div className="form-stack">
            <p className="duplicate-name" dir="auto">
              {text(duplicate.name)}
            </p>
            {error && <Notice tone="error">{error}</Notice>}
            <Button
              variant="primary"
              busy={busy}
              onClick={() => void jobAction("document_upload_confirm_duplicate", duplicate, true)}
            >
              {translate("Upload another copy")}
            </Button>
            <Button
              variant="secondary"
              disabled={busy}
              onClick={() => void jobAction("document_upload_decline_duplicate", duplicate, true)}
            >
              {translate("Keep existing document")}
            </Button>
          </div>
        )}
      </Dialog>
    </div>
  );
}

interface JobCardProps {
  job: JobView;
  busy: boolean;
  onAction(command: CommandsTaking<DocumentJobArguments>): void;
  onReview(): void;
  onAsk(): void;
}

function JobCard({ job, busy, onAction, onReview, onAsk }: JobCardProps) {
  const state = text(job.state);
  const name = text(job.name);
  const percent = state === "uploading" ? jobPercent(job) : null;
  const failed = state === "failed" || state === "error";
  return (
    <li className="card upload-job">
      <div className="upload-job-top">
        <span className={state === "ready" ? "file-state-ready" : "file-state"}>
          <Icon name={state === "ready" ? "check" : "document"} />
        </span>
        <span className="upload-job-copy">
          <strong className="file-name" title={name} dir="auto">
            {name}
          </strong>
          <span className={failed ? "small field-error" : "small muted"}>
            {jobLabel(state)}
            {percent !== null && ` · ${formatNumber(percent)}%`}
          </span>
        </span>
        {(failed || state === "processing_failed") && (
          <IconButton
            label={translate("Retry {name}", { name })}
            icon="rotate-ccw"
            onClick={() => onAction("document_upload_retry")}
          />
        )}
        {(state === "queued" || state === "uploading") && (
          <IconButton
            label={translate("Cancel upload {name}", { name })}
            icon="close"
            onClick={() => onAction("document_upload_cancel")}
          />
        )}
      </div>
      {percent !== null && (
        <progress
          className="upload-progress"
          max={100}
          value={percent}
          aria-label={translate("Upload progress for {name}", { name })}
        />
      )}
      {text(job.error) !== "" && <p className="field-error">{text(job.error)}</p>}
      {state === "duplicate_confirmation_required" && (
        <Button variant="secondary" size="small" onClick={onReview}>
          {translate("Review duplicate")}
        </Button>
      )}
      {state === "ready" && text(job.documentId) !== "" && (
        <Button variant="ask" className="full-width" onClick={onAsk}>
          {translate("Ask this document")}
          <Icon name="arrow-right" />
        </Button>
      )}
      {DISMISSABLE.includes(state) && (
        <Button variant="ghost" size="small" disabled={busy} onClick={() => onAction("document_upload_remove")}>
          {translate("Dismiss from this device")}
        </Button>
      )}
    </li>
  );
}
