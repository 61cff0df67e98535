// What the bootstrap's capability flags allow.

import type { Capabilities } from "./types";

// The core reports these as false where the platform lacks them; a missing
// flag keeps the feature, so only an exact false turns it off.
const ON_UNLESS_FALSE = new Set<keyof Capabilities>(["pin", "autostart", "notifications", "qa"]);

/** Whether a capability flag enables its feature. */
export function capabilityEnabled(capabilities: Capabilities | undefined, flag: keyof Capabilities): boolean {
  const value = capabilities?.[flag];
  return ON_UNLESS_FALSE.has(flag) ? value !== false : value === true;
}
