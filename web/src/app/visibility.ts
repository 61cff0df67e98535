// Page visibility for the views' polling: every poll stops while the page is
// hidden and runs at once when it becomes visible again.

import { useSyncExternalStore } from "react";

function subscribe(listener: () => void): () => void {
  document.addEventListener("visibilitychange", listener);
  return () => document.removeEventListener("visibilitychange", listener);
}

export function pageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

export function pageVisible(): boolean {
  return !pageHidden();
}

export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribe, pageVisible);
}

/** Times in the effective locale: hours and two-digit minutes. */
export function formatClock(locale: string, at: number | Date, weekday = false): string {
  const options: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit" };
  if (weekday) options.weekday = "short";
  try {
    return new Intl.DateTimeFormat(locale, options).format(at);
  } catch {
    return "";
  }
}
