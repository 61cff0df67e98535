// One upload job: its state and progress, and what may be done with it.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { IconButton } from "../../components/IconButton";
import { formatNumber, translate } from "../../i18n/translate";
import type { CommandsTaking, DocumentJobArguments } from "../../shared/commands";
import { text } from "../../shared/replies";
import {
  awaitsDuplicateChoice,
  isReady,
  jobLabel,
  mayAsk,
  mayCancel,
  mayDismiss,
  mayRetry,
  uploadFailed,
  uploadingPercent,
} from "./uploadRules";
import type { JobView } from "./uploadState";

interface JobCardProps {
  job: JobView;
  busy: boolean;
  onAction(command: CommandsTaking<DocumentJobArguments>): void;
  onReview(): void;
  onAsk(): void;
}

export function JobCard({ job, busy, onAction, onReview, onAsk }: JobCardProps) {
  const name = text(job.name);
  const percent = uploadingPercent(job);
  const failed = uploadFailed(job);
  const ready = isReady(job);
  return (
    <li className="card upload-job">
      <div className="upload-job-top">
        <span className={ready ? "file-state-ready" : "file-state"}>
          <Icon name={ready ? "check" : "document"} />
        </span>
        <span className="upload-job-copy">
          <strong className="file-name" title={name} dir="auto">
            {name}
          </strong>
          <span className={failed ? "small field-error" : "small muted"}>
            {jobLabel(job.state)}
            {percent !== null && ` · ${formatNumber(percent)}%`}
          </span>
        </span>
        {mayRetry(job) && (
          <IconButton
            label={translate("Retry {name}", { name })}
            icon="rotate-ccw"
            onClick={() => onAction("document_upload_retry")}
          />
        )}
        {mayCancel(job) && (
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
      {awaitsDuplicateChoice(job) && (
        <Button variant="secondary" size="small" onClick={onReview}>
          {translate("Review duplicate")}
        </Button>
      )}
      {mayAsk(job) && (
        <Button variant="ask" className="full-width" onClick={onAsk}>
          {translate("Ask this document")}
          <Icon name="arrow-right" />
        </Button>
      )}
      {mayDismiss(job) && (
        <Button variant="ghost" size="small" disabled={busy} onClick={() => onAction("document_upload_remove")}>
          {translate("Dismiss from this device")}
        </Button>
      )}
    </li>
  );
}
