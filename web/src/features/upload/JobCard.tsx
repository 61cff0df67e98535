// One upload job: its state and progress, and what may be done with it.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { IconButton } from "../../components/IconButton";
import { formatNumber, translate } from "../../i18n/translate";
import type { CommandsTaking, DocumentJobArguments } from "../../shared/commands";
import { text } from "../../shared/replies";
import { jobLabel, jobPercent } from "./uploadRules";
import type { JobView } from "./uploadState";

const DISMISSABLE = ["ready", "failed", "error", "cancelled", "duplicate_confirmation_required"];

interface JobCardProps {
  job: JobView;
  busy: boolean;
  onAction(command: CommandsTaking<DocumentJobArguments>): void;
  onReview(): void;
  onAsk(): void;
}

export function JobCard({ job, busy, onAction, onReview, onAsk }: JobCardProps) {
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
