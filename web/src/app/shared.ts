// Small functions every view uses.

import { formatNumber, translate } from "../i18n/translate";
import type { Capabilities, SessionView } from "./types";

// The core reports these as false where the platform lacks them; a missing
// flag keeps the feature, so only an exact false turns it off.
const ON_UNLESS_FALSE = new Set<keyof Capabilities>(["pin", "autostart", "notifications", "qa"]);

/** Whether a capability flag enables its feature. */
export function capabilityEnabled(capabilities: Capabilities | undefined, flag: keyof Capabilities): boolean {
  const value = capabilities?.[flag];
  return ON_UNLESS_FALSE.has(flag) ? value !== false : value === true;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function sessionFromReply(reply: unknown): SessionView | null {
  if (!isObject(reply)) return null;
  if (isObject(reply.session)) return reply.session as unknown as SessionView;
  if (isObject(reply.user) && typeof reply.accountId === "string") {
    const session: Record<string, unknown> = { user: reply.user, accountId: reply.accountId };
    for (const name of ["role", "plan", "workspaceName"]) {
      if (reply[name] !== undefined) session[name] = reply[name];
    }
    return session as unknown as SessionView;
  }
  return null;
}

export function isSourceReady(item: unknown, kind: string): boolean {
  if (kind === "project" || kind === "workspace") return true;
  const record = isObject(item) ? item : {};
  if (kind === "recording") {
    const capabilities = isObject(record.capabilities) ? record.capabilities : {};
    const core = isObject(capabilities.core) ? capabilities.core : {};
    const qa = isObject(capabilities.qa) ? capabilities.qa : {};
    return core.qaReady === true && qa.enabled === true;
  }
  if (record.ready === false) return false;
  if (record.ready === true) return true;
  const indexing = typeof record.indexingStatus === "string" ? record.indexingStatus : "";
  const status = indexing !== "" ? indexing : typeof record.status === "string" ? record.status : "";
  return ["ready", "completed", "indexed"].includes(status.toLowerCase());
}

export function formatBytes(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return translate("Size unavailable");
  if (n < 1024) return `${formatNumber(n)} B`;
  if (n < 1_048_576) return `${formatNumber(Math.round(n / 1024))} KB`;
  return `${formatNumber(n / 1_048_576, { minimumFractionDigits: 1, maximumFractionDigits: 1 })} MB`;
}

export function formatDuration(seconds: unknown): string {
  const whole = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = formatNumber(whole % 60, { minimumIntegerDigits: 2 });
  return hours > 0
    ? `${formatNumber(hours)}:${formatNumber(minutes, { minimumIntegerDigits: 2 })}:${rest}`
    : `${formatNumber(minutes)}:${rest}`;
}

export function listFrom<T = unknown>(reply: unknown, key: string): T[] {
  if (Array.isArray(reply)) return reply as T[];
  if (isObject(reply)) {
    if (Array.isArray(reply[key])) return reply[key] as T[];
    if (Array.isArray(reply.data)) return reply.data as T[];
  }
  return [];
}

/** The user's shown name: the first present of name, displayName, fullName, email. */
export function userName(session: SessionView | null): string {
  const user = session?.user ?? {};
  for (const name of [user.name, user.displayName, user.fullName, user.email]) {
    if (typeof name === "string" && name !== "") return name;
  }
  return "";
}

/** What keys the signed-in views: account and user (or e-mail). */
export function accountKey(session: SessionView | null): string {
  if (!session) return "";
  const user = session.user ?? {};
  const who = typeof user.id === "string" && user.id !== "" ? user.id : (user.email ?? "");
  return JSON.stringify([session.accountId, who]);
}

/** A reply's string field, or "" for anything else. */
export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/**
 * Whether a workspace role may start a capture or an upload, and change or
 * delete a saved recording; the other roles may only play and export.
 */
export function mayCaptureRole(role: unknown): boolean {
  return role === "owner" || role === "admin" || role === "member";
}
