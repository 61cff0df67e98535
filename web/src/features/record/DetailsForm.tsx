// A saved recording's title and project, editable until its upload starts
// and by a role that may change it.

import type { FormEvent } from "react";

import { Button } from "../../components/Button";
import { SelectField } from "../../components/SelectField";
import { TextField } from "../../components/TextField";
import { translate } from "../../i18n/translate";

interface DetailsFormProps {
  title: string;
  project: string;
  options: Array<{ value: string; label: string }>;
  /** The upload started: the details stay as they are. */
  locked: boolean;
  /** The upload started in the service: its details are edited there. */
  uploaded: boolean;
  canChange: boolean;
  projectsFailed: boolean;
  edited: boolean;
  /** The key of the recording action running, if any. */
  busy: string | null;
  onTitle(title: string): void;
  onProject(project: string): void;
  onSave(event: FormEvent): void;
}

export function DetailsForm(props: DetailsFormProps) {
  const { title, project, options, locked, uploaded, canChange, projectsFailed, edited, busy } = props;
  const acting = busy !== null;
  return (
    <form className="local-record-details form-stack" onSubmit={props.onSave}>
      <TextField
        id="saved-record-title"
        label={translate("Title")}
        type="text"
        dir="auto"
        maxLength={240}
        value={title}
        readOnly={locked || !canChange}
        disabled={acting}
        onChange={props.onTitle}
      />
      <SelectField
        id="saved-record-project"
        label={translate("Project")}
        value={project}
        options={options}
        disabled={locked || !canChange || acting}
        onChange={props.onProject}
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
            uploaded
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
}
