// The files picked for upload with their sizes and the upload button, or,
// before any is picked, the area that opens the file dialog.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { IconButton } from "../../components/IconButton";
import { translate } from "../../i18n/translate";
import { formatBytes } from "../../shared/format";
import { text } from "../../shared/replies";
import type { PickedFile } from "./uploadState";

interface FilePickerProps {
  picked: PickedFile[];
  busy: boolean;
  mayUpload: boolean;
  onPick(): void;
  onRemove(id: string): void;
  onStart(): void;
}

export function FilePicker({ picked, busy, mayUpload, onPick, onRemove, onStart }: FilePickerProps) {
  return picked.length > 0 ? (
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
                onClick={() => onRemove(file.id)}
              />
            </li>
          );
        })}
      </ul>
      <div className="upload-actions">
        <Button variant="secondary" disabled={busy} onClick={onPick}>
          <Icon name="plus" />
          {translate("Add files")}
        </Button>
        <Button variant="primary" disabled={!mayUpload} busy={busy} onClick={onStart}>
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
      <Button variant="primary" disabled={!mayUpload} busy={busy} onClick={onPick}>
        <Icon name="plus" />
        {translate("Choose files")}
      </Button>
      <p className="muted small">{translate("Choose up to 10 files. Workspace limits also apply.")}</p>
    </div>
  );
}
