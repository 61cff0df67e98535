// The compact form needs a session: whenever the page finds itself signed
// out (a sign-out, a session that ended by itself, a start-up without one),
// the window returns to the full form, where the sign-in screen shows.

import { setCompact } from "../shared/commands";
import { appStore, getAppState } from "../shared/store";

/** A refusal of the core is ignored: the page shows the full form either way. */
export function leaveCompactForm(setCompactFlag: (compact: boolean) => void): void {
  setCompact(false).catch(() => {});
  setCompactFlag(false);
  appStore.setPreferences({ ...getAppState().preferences, compact: false });
}
