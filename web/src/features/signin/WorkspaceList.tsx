// The workspaces a sign-in offers, each a button that signs in to it, and
// the way back to another account.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { translate } from "../../i18n/translate";
import type { Workspace } from "./signInState";

interface WorkspaceListProps {
  workspaces: Workspace[];
  busy: boolean;
  /** Cancelling the browser sign-in behind the list failed: the list waits for a retry. */
  blocked: boolean;
  cancelling: boolean;
  onChoose(workspace: Workspace): void;
  onAnotherAccount(): void;
}

export function WorkspaceList({
  workspaces,
  busy,
  blocked,
  cancelling,
  onChoose,
  onAnotherAccount,
}: WorkspaceListProps) {
  return (
    <div className="workspace-list">
      {workspaces.map((workspace) => {
        const role = workspace.role || translate("Member");
        // The name holds the plan too, as the row shows it.
        const detail = workspace.plan ? `${role} · ${workspace.plan}` : role;
        return (
          <button
            key={workspace.id}
            type="button"
            className="workspace-choice"
            aria-label={`${workspace.name}, ${detail}`}
            disabled={busy || blocked}
            onClick={() => onChoose(workspace)}
          >
            <span className="workspace-choice-text">
              <strong dir="auto">{workspace.name}</strong> <span className="muted small">{detail}</span>
            </span>
            <Icon name="arrow-right" />
          </button>
        );
      })}
      <Button
        variant="ghost"
        className="full-width"
        disabled={busy && !cancelling}
        busy={cancelling}
        onClick={onAnotherAccount}
      >
        {translate("Use another account")}
      </Button>
    </div>
  );
}
