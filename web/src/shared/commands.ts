// The one road from the views to the core: the typed calls of the command
// table (bridge/client) and these wrappers over them. Each returns the
// pending result and handles no failure.

import { listen } from "../bridge";
import { invoke } from "../bridge/client";

export { listen };
export { apiRequest, invoke } from "../bridge/client";
export type { CommandArguments, CommandName, CommandReply, CommandsTaking } from "../bridge/client";
export type * from "../bridge/types";
export type * from "../bridge/serviceReplies";
export { isOpenState, stateAccepts, type CaptureAction } from "../bridge/captureStates";

export function insideDesktopShell(): boolean {
  return typeof (globalThis as { __LUMIVARE_INTERNALS__?: unknown }).__LUMIVARE_INTERNALS__ === "object";
}

export function openWeb(path = "/dashboard"): Promise<unknown> {
  return invoke("desktop_open_web", { path });
}

export function openLegal(kind: "privacy" | "terms"): Promise<unknown> {
  return invoke("desktop_open_legal", { kind });
}

export function setCompact(compact: boolean): Promise<unknown> {
  return invoke("desktop_set_compact", { compact });
}

export function cancelQuestion(requestId: string): Promise<unknown> {
  return invoke("qa_cancel", { requestId });
}

let localeAnnouncement: Promise<unknown> = Promise.resolve();

/** Tells the core the locale shown; calls never overlap. */
export function announceLocale(locale: string): Promise<unknown> {
  const next = localeAnnouncement.then(
    () => invoke("desktop_set_effective_locale", { locale }),
    () => invoke("desktop_set_effective_locale", { locale }),
  );
  localeAnnouncement = next.catch(() => undefined);
  return next;
}
