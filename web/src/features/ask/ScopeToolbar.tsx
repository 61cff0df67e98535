// The top of Ask: the scope questions go to (pressing it changes the
// scope), recent conversations and a new conversation.

import { Icon } from "../../components/Icon";
import { IconButton } from "../../components/IconButton";
import { translate } from "../../i18n/translate";
import { shownThenLabel } from "../../shared/format";

interface ScopeToolbarProps {
  scopeLabel: string;
  scopeTitle: string;
  historyDisabled: boolean;
  newDisabled: boolean;
  onScope(): void;
  onHistory(): void;
  onNew(): void;
}

export function ScopeToolbar(props: ScopeToolbarProps) {
  const { scopeLabel, scopeTitle, historyDisabled, newDisabled, onScope, onHistory, onNew } = props;
  return (
    <div className="ask-toolbar">
      <button
        type="button"
        id="ask-current-scope"
        className="scope-trigger"
        aria-label={shownThenLabel(
          `${scopeLabel} ${scopeTitle}`,
          translate("Change scope. Current scope: {scope}, {title}", { scope: scopeLabel, title: scopeTitle }),
        )}
        title={`${scopeLabel} · ${scopeTitle}`}
        onClick={onScope}
      >
        <span className="scope-kind">{scopeLabel}</span>{" "}
        <span className="scope-title" dir="auto">
          {scopeTitle}
        </span>
        <Icon name="chevron-down" />
      </button>
      <div className="ask-actions">
        <IconButton
          label={translate("Recent conversations")}
          icon="clock"
          id="ask-history"
          disabled={historyDisabled}
          onClick={onHistory}
        />
        <IconButton label={translate("New conversation")} icon="plus" disabled={newDisabled} onClick={onNew} />
      </div>
    </div>
  );
}
