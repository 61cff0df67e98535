// What a workspace role allows on this device.

/**
 * Whether a workspace role may start a capture or an upload, and change or
 * delete a saved recording; the other roles may only play and export.
 */
export function mayCaptureRole(role: unknown): boolean {
  return role === "owner" || role === "admin" || role === "member";
}

/** Whether a workspace role may have the service process an uploaded recording again. */
export function mayRetryProcessing(role: unknown): boolean {
  return role === "owner" || role === "admin";
}
