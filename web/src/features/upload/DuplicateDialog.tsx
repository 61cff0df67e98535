// The choice for a document that matches one already in the destination:
// upload another copy, or keep the existing document.

import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Notice } from "../../components/Notice";
import { translate } from "../../i18n/translate";
import { text } from "../../shared/replies";
import type { JobView } from "./uploadState";

interface DuplicateDialogProps {
  duplicate: JobView | null;
  busy: boolean;
  error: string;
  onConfirm(): void;
  onDecline(): void;
  onClose(): void;
}

export function DuplicateDialog({ duplicate, busy, error, onConfirm, onDecline, onClose }: DuplicateDialogProps) {
  return (
    <Dialog
      open={duplicate !== null}
      title={translate("Keep another copy?")}
      description={translate(
        "A matching document already exists in this destination. Keeping another copy adds a separate document.",
      )}
      returnFocusId="upload-destination"
      onClose={onClose}
    >
      {duplicate && (
        <div className="form-stack">
          <p className="duplicate-name" dir="auto">
            {text(duplicate.name)}
          </p>
          {error && <Notice tone="error">{error}</Notice>}
          <Button variant="primary" busy={busy} onClick={onConfirm}>
            {translate("Upload another copy")}
          </Button>
          <Button variant="secondary" disabled={busy} onClick={onDecline}>
            {translate("Keep existing document")}
          </Button>
        </div>
      )}
    </Dialog>
  );
}
