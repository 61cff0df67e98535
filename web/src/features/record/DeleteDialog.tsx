// The question before a saved recording's local audio is deleted.

import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { translate } from "../../i18n/translate";

interface DeleteDialogProps {
  open: boolean;
  /** The key of the recording action running, if any. */
  busy: string | null;
  /** The delete may be pressed, apart from a running action. */
  allowed: boolean;
  onDelete(): void;
  onClose(): void;
}

export function DeleteDialog({ open, busy, allowed, onDelete, onClose }: DeleteDialogProps) {
  return (
    <Dialog
      open={open}
      title={translate("Delete the local audio?")}
      description={translate(
        "This removes the saved copy from this device. Any recording already uploaded to Lumivare stays in your workspace.",
      )}
      onClose={onClose}
    >
      <div className="dialog-actions">
        <Button
          variant="danger"
          busy={busy === "remove"}
          disabled={(busy !== null && busy !== "remove") || !allowed}
          onClick={onDelete}
        >
          {translate("Delete local copy")}
        </Button>
        <Button onClick={onClose}>{translate("Keep audio")}</Button>
      </div>
    </Dialog>
  );
}
