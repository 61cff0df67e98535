// The recent conversations of the scope; choosing one opens it.

import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { translate } from "../../i18n/translate";
import { text } from "../../shared/replies";

interface HistoryDialogProps {
  open: boolean;
  loading: boolean;
  sessions: readonly unknown[];
  onClose(): void;
  onChoose(id: string): void;
}

export function HistoryDialog({ open, loading, sessions, onClose, onChoose }: HistoryDialogProps) {
  const items = sessions.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null);
  return (
    <Dialog
      open={open}
      title={translate("Recent conversations")}
      description={translate("Only conversations in this scope are shown.")}
      returnFocusId="ask-history"
      onClose={onClose}
    >
      {loading ? (
        <p className="muted">{translate("Loading conversations…")}</p>
      ) : items.length > 0 ? (
        <ul className="history-list">
          {items.map((item, index) => (
            <li key={text(item.id) || index}>
              <button type="button" className="history-item" onClick={() => onChoose(text(item.id))}>
                <Icon name="message" />
                <span dir="auto">{text(item.title) || text(item.question) || translate("Conversation")}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="muted history-empty">
          <Icon name="clock" />
          {translate("No conversations here yet.")}
        </p>
      )}
    </Dialog>
  );
}
