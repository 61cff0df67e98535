// The dialog that sends the meeting assistant: a typed link or an upcoming
// meeting, an optional title and the authorization checkbox.

import { useEffect, useState } from "react";

import { text } from "../../shared/replies";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Notice } from "../../components/Notice";
import { SelectField } from "../../components/SelectField";
import { TextField } from "../../components/TextField";
import { translate } from "../../i18n/translate";
import { type UpcomingMeeting } from "./meetings";

export interface DispatchRequest {
  source: string;
  link: string;
  title: string;
  authorized: boolean;
}

interface DispatchDialogProps {
  open: boolean;
  initialSource: string;
  upcoming: readonly UpcomingMeeting[];
  mayCapture: boolean;
  busy: boolean;
  error: string;
  onSourceChange(): void;
  onClose(): void;
  onSend(request: DispatchRequest): void;
}

export function DispatchDialog({
  open,
  initialSource,
  upcoming,
  mayCapture,
  busy,
  error,
  onSourceChange,
  onClose,
  onSend,
}: DispatchDialogProps) {
  const [source, setSource] = useState(initialSource);
  const [link, setLink] = useState("");
  const [title, setTitle] = useState("");
  const [authorized, setAuthorized] = useState(false);

  useEffect(() => {
    if (!open) return;
    setSource(initialSource);
    setAuthorized(false);
  }, [open, initialSource]);

  const typed = source === "link";
  const canSend = mayCapture && authorized && (!typed || link.trim() !== "");
  const options = [
    { value: "link", label: translate("Use a meeting link") },
    ...upcoming.map((meeting) => ({
      value: text(meeting.id),
      label: text(meeting.title) || translate("Untitled meeting"),
    })),
  ];

  return (
    <Dialog
      open={open}
      title={translate("Send a meeting assistant")}
      description={translate("Your assistant joins the meeting and saves it to Lumivare.")}
      onClose={onClose}
    >
      <form
        className="form-stack dispatch-form"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          onSend({ source, link, title, authorized });
        }}
      >
        <SelectField
          id="capture-source"
          label={translate("Meeting")}
          value={source}
          options={options}
          onChange={(value) => {
            setSource(value);
            onSourceChange();
          }}
        />
        {typed && (
          <>
            <TextField
              id="meeting-url"
              label={translate("Meeting link")}
              type="url"
              dir="auto"
              required
              value={link}
              disabled={busy}
              placeholder="https://meet.google.com/abc-defg-hij"
              onChange={setLink}
            />
            <TextField
              id="capture-title"
              label={translate("Title")}
              hint={translate("optional")}
              type="text"
              dir="auto"
              maxLength={200}
              value={title}
              disabled={busy}
              placeholder={translate("Give this meeting a name")}
              onChange={setTitle}
            />
          </>
        )}
        <label className="check-row">
          <input
            type="checkbox"
            checked={authorized}
            disabled={busy}
            onChange={(event) => setAuthorized(event.target.checked)}
          />
          <span>{translate("I am authorized to record and will inform meeting participants.")}</span>
        </label>
        {error && <Notice tone="error">{error}</Notice>}
        <Button type="submit" variant="primary" className="full-width" busy={busy} disabled={!canSend}>
          {translate("Send assistant")}
        </Button>
      </form>
    </Dialog>
  );
}
