// The notices of Activity: what the role allows, assistants that are not
// available, and a failed load over the last successful one.

import { Notice } from "../../components/Notice";
import { translate } from "../../i18n/translate";

interface ActivityNoticesProps {
  roleMayCapture: boolean;
  assistantsUnavailable: boolean;
  platformError: string;
  error: string;
  /** An earlier load succeeded: its lists still show. */
  stale: boolean;
}

export function ActivityNotices(props: ActivityNoticesProps) {
  const { roleMayCapture, assistantsUnavailable, platformError, error, stale } = props;
  return (
    <>
      {!roleMayCapture && (
        <Notice>
          {translate("Your role can review and ask questions. A member role is required to capture meetings.")}
        </Notice>
      )}
      {assistantsUnavailable && (
        <Notice>{platformError || translate("Meeting assistants are currently unavailable.")}</Notice>
      )}
      {error && (
        <Notice tone="error">
          {error}
          {stale && <> {translate("Showing the last successful update.")}</>}
        </Notice>
      )}
    </>
  );
}
