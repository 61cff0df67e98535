// The polling of local recordings that the frame runs: one loop at a time,
// restarted with an immediate refresh whenever the owner or the mode
// changes, paused while the page is hidden, and never two refreshes at once.

import { useEffect } from "react";

import { pageHidden } from "../../shared/visibility";
import { localRecordings, POLL_DELAYS, pollMode, refreshInFlight, useLocalRecordings } from "./localRecordings";

export function useLocalRecordingPolling(ownerKey: string | null): void {
  const mode = useLocalRecordings(pollMode);
  useEffect(() => {
    localRecordings.bindOwner(ownerKey);
    if (ownerKey === null) return undefined;
    let stopped = false;
    let waiting = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const clear = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
    const run = async () => {
      if (stopped || waiting || pageHidden()) return;
      waiting = true;
      clear();
      // A refresh of the previous loop still on its way finishes first.
      for (let running = refreshInFlight(); running; running = refreshInFlight()) await running;
      if (stopped || pageHidden()) {
        waiting = false;
        return;
      }
      await localRecordings.refresh();
      waiting = false;
      if (stopped || pageHidden()) return;
      clear();
      timer = setTimeout(() => void run(), POLL_DELAYS[mode]);
    };
    const onVisibility = () => {
      clear();
      if (!pageHidden()) void run();
    };
    document.addEventListener("visibilitychange", onVisibility);
    void run();
    return () => {
      stopped = true;
      clear();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [ownerKey, mode]);
}
