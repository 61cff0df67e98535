// The rules of the sign-in screen that need no state: which providers are
// offered, the e-mail check and the texts of browser sign-in failures.

import { translate } from "../../i18n/translate";
import type { AuthCapabilities } from "../../shared/types";
import type { Provider } from "./signInState";

export const PROVIDER_NAMES: Readonly<Record<Provider, string>> = { google: "Google", apple: "Apple" };
export const EMAIL_SYNTAX = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const OAUTH_ERRORS: ReadonlyArray<[readonly string[], string]> = [
  [["oauth_expired", "desktop_oauth_expired"], "Browser sign-in expired. Please start again."],
  [
    ["access_denied", "oauth_access_denied", "desktop_oauth_denied"],
    "Sign-in was declined. Try again or choose another sign-in method.",
  ],
  [
    ["oauth_unavailable", "desktop_oauth_unavailable", "provider_not_configured"],
    "This sign-in provider is not available. Choose another sign-in method.",
  ],
  [["oauth_failed", "desktop_oauth_failed"], "Browser sign-in could not be completed. Please try again."],
];

export function errorCode(error: unknown): string {
  const code = typeof error === "object" && error !== null ? (error as { code?: unknown }).code : undefined;
  return typeof code === "string" ? code : "";
}

export function offeredProviders(auth: AuthCapabilities | undefined): Provider[] {
  if (auth?.enabled !== true) return [];
  return (["google", "apple"] as const).filter((name) => auth.providers?.[name] === true);
}

/** The text of a browser sign-in failure with a code of its own, or null. */
export function oauthFailureText(code: string): string | null {
  const known = OAUTH_ERRORS.find(([codes]) => codes.includes(code));
  return known ? translate(known[1]) : null;
}
