// The screen while a browser sign-in runs: what to do in the browser, and
// its cancel.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { translate } from "../../i18n/translate";

interface BrowserWaitingProps {
  providerName: string;
  cancelling: boolean;
  onCancel(): void;
}

export function BrowserWaiting({ providerName, cancelling, onCancel }: BrowserWaitingProps) {
  return (
    <div className="oauth-waiting">
      <span className="oauth-browser-mark">
        <Icon name="browser" size={22} />
      </span>
      <p role="status">
        {cancelling
          ? translate("Cancelling browser sign-in…")
          : translate("Waiting for {provider} sign-in…", { provider: providerName })}
      </p>
      <Button className="full-width" busy={cancelling} onClick={onCancel}>
        {translate("Cancel sign-in")}
      </Button>
    </div>
  );
}
