// A recording's way to the workspace: its stages, what the current one is
// doing and how far it has come.

import { formatBytes } from "../../shared/format";
import { Icon } from "../../components/Icon";
import { translate } from "../../i18n/translate";
import { progressCopy, sentBytes, stagePercent, stages, totalBytes, type Copy, type StepStatus } from "./detailsRules";
import type { Recording } from "./recording";

const STEP_TEXTS: Readonly<Record<StepStatus, string>> = {
  current: "in progress",
  complete: "Completed",
  failed: "Failed",
  "not-started": "Not started",
};

function copyText(copy: Copy): string {
  return translate(copy.key, copy.values);
}

export function RecordingStages({ recording, role }: { recording: Recording; role: unknown }) {
  const state = recording.state ?? "";
  const copy = progressCopy(recording, role, formatBytes);
  const percent = stagePercent(recording);
  const total = totalBytes(recording);
  const sent = sentBytes(recording);
  return (
    <>
      <ol className="local-record-phases" aria-label={translate("Recording stages")}>
        {stages(recording).map((step, index) => (
          <li
            key={step.name}
            className={`local-record-phase is-${step.status}`}
            aria-current={step.status === "current" ? "step" : undefined}
          >
            <span className="local-record-phase-mark" aria-hidden="true">
              {step.status === "complete" ? <Icon name="check" /> : index + 1}
            </span>
            <span>{translate(step.name)}</span>
            <span className="sr-only">{translate(STEP_TEXTS[step.status])}</span>
          </li>
        ))}
      </ol>
      <div className="local-record-progress-copy">
        <h2>{copyText(copy.headline)}</h2>
        <p className="muted small">{copyText(copy.detail)}</p>
      </div>
      {(state === "uploading" || state === "upload_waiting") &&
        (sent > 0 && total > 0 ? (
          <progress
            className="local-record-bar"
            aria-label={translate("Recording upload progress")}
            max={total}
            value={sent}
          />
        ) : (
          <progress className="local-record-bar" aria-label={translate("Recording upload progress")} />
        ))}
      {percent !== null && (
        <>
          <progress
            className="local-record-bar"
            aria-label={translate("{step} progress", { step: copyText(copy.headline) })}
            max={100}
            value={percent}
          />
          <p className="muted small">{translate("{percent}% of this step", { percent })}</p>
        </>
      )}
    </>
  );
}
