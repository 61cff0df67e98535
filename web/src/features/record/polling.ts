// The polling of local recordings that the frame runs: one loop at a time,
// restarted with an immediate refresh whenever the owner or the mode
// changes, paused while the page is hidden, and never two refreshes at once.
// The next refresh follows the previous one by the mode's delay.

import { useEffect } from "react";

import { usePolling } from "../../shared/usePolling";
import { pageHidden } from "../../shared/visibility";
import { localRecordings, POLL_DELAYS, pollMode, refreshInFlight, useLocalRecordings } from "./localRecordings";

export function useLocalRecordingPolling(ownerKey: string | null): void {
  const mode = useLocalRecordings(pollMode);
  // Bound before the loop below starts, which runs its first refresh at once.
  useEffect(() => localRecordings.bindOwner(ownerKey), [ownerKey]);
  usePolling(
    async (current) => {
      // A refresh of the previous loop, or of an action, finishes first.
      for (let running = refreshInFlight(); running; running = refreshInFlight()) await running;
      if (!current() || pageHidden()) return;
      await localRecordings.refresh();
    },
    { enabled: ownerKey !== null, every: POLL_DELAYS[mode], spacing: "after", restartKey: `${ownerKey}\n${mode}` },
  );
}
