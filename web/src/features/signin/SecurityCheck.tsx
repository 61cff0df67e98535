// The service's security check before a password sign-in: it runs in the
// system browser, and can be cancelled while it waits.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { translate } from "../../i18n/translate";
import type { CheckState } from "./signInState";

interface SecurityCheckProps {
  checkState: CheckState;
  busy: boolean;
  cancelling: boolean;
  onRun(): void;
  onCancel(): void;
}

export function SecurityCheck({ checkState, busy, cancelling, onRun, onCancel }: SecurityCheckProps) {
  return (
    <div className="security-check">
      <Notice>
        {checkState === "waiting"
          ? translate("Complete the security check in your browser. This window will update when it is verified.")
          : translate("Complete a quick security check in your browser before signing in.")}
      </Notice>
      <Button className="full-width" busy={checkState === "waiting"} disabled={busy} onClick={onRun}>
        {checkState !== "waiting" && <Icon name="shield" />}
        {translate("Complete security check")}
      </Button>
      {checkState === "waiting" && (
        <Button variant="ghost" className="full-width" busy={cancelling} onClick={onCancel}>
          {translate("Cancel security check")}
        </Button>
      )}
    </div>
  );
}
