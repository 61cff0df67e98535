// Signing out, from the frame's menu or from Settings: the core ends the
// session and the page turns to the signed-out form with the core's warning.

import { invoke } from "./commands";
import { warningText } from "./errors";
import { appStore } from "./store";

/** Rejects with the core's failure and then changes nothing. */
export async function signOut(): Promise<void> {
  const reply = await invoke("auth_logout");
  appStore.setSignOutNotice(warningText(reply?.warning));
  appStore.setSession(null);
}
