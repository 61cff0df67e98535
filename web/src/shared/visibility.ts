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
