// The signed-in session as the views read it: from a sign-in reply, the
// name shown, and the key that tells one account's views from another's.

import { isObject } from "./replies";
import type { SessionView } from "./types";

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
