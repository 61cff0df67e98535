// The sentence shown for a failed command. Core and shell texts are shown
// only when the catalogs know them; anything else becomes the generic text.

import { translate, translateMessage } from "../i18n/translate";

export const GENERIC_ERROR = "Something went wrong. Please try again.";

const KNOWN_CODES: Readonly<Record<string, string>> = {
  invalid_credentials: "The email or password is incorrect.",
  email_unverified: "Verify your email before signing in.",
  email_not_verified: "Verify your email before signing in.",
  quota_exceeded: "Your workspace allowance has been reached. View your plan for details.",
  secure_storage_unavailable: "Secure credential storage is unavailable. Unlock your system keyring and try again.",
  turnstile_required: "Your account requires a security check. Open Lumivare in your browser to complete it.",
  unauthenticated: "Your session has expired. Sign in again.",
  forbidden: "You no longer have access to this item.",
  network_error: "Lumivare could not connect. Check your connection and try again.",
  not_ready: "This source is still being processed. Try again when it is ready.",
};

function member(error: unknown, name: string): unknown {
  return typeof error === "object" && error !== null ? (error as Record<string, unknown>)[name] : undefined;
}

export function errorText(error: unknown): string {
  const code = typeof member(error, "code") === "string" ? (member(error, "code") as string) : undefined;
  let text: string | undefined;
  if (typeof error === "string") text = error;
  else if (error instanceof Error) text = error.message;
  else if (typeof member(error, "message") === "string") text = member(error, "message") as string;
  const lookupKey = code ?? text;
  if (lookupKey !== undefined && Object.hasOwn(KNOWN_CODES, lookupKey)) {
    return translate(KNOWN_CODES[lookupKey] as string);
  }
  const known = text === undefined ? undefined : translateMessage(text);
  return known ?? translate(GENERIC_ERROR);
}

/** A sign-out warning: shown only when it is a non-empty text. */
export function warningText(warning: unknown): string {
  return typeof warning === "string" && warning !== "" ? errorText(warning) : "";
}
