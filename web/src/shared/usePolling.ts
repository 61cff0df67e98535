// The one schedule of the views' polls: a run at once when the poll starts
// (and whenever its restart key changes), then one every `every` ms while
// the page is visible, and one at once when the page becomes visible again.
// Runs never overlap on the schedule, and each run is told whether its
// reply still counts: it does while it is the newest run and, for a run of
// the schedule, while that schedule is still on.

import { useCallback, useEffect, useRef } from "react";

import { pageHidden } from "./visibility";

/** Whether the reply of this run still counts. */
export type StillCurrent = () => boolean;

export interface PollOptions {
  /** The poll runs at all: its view is shown, the user may, a session exists. */
  enabled: boolean;
  /** The time between runs, in ms. */
  every: number;
  /**
   * "fixed": a run every `every` ms from the start, a timed run skipped
   * while another is in flight. "after": the next run `every` ms after the
   * previous one ended.
   */
  spacing?: "fixed" | "after";
  /** A change of this value starts the schedule again, with a run at once. */
  restartKey?: unknown;
}

export interface Poll {
  /** A run now, outside the schedule; it becomes the newest. */
  refresh(): Promise<void>;
  /** Drops the replies of every run in flight. */
  invalidate(): void;
}

export function usePolling(run: (current: StillCurrent) => Promise<void>, options: PollOptions): Poll {
  const { enabled, every, spacing = "fixed", restartKey } = options;
  const runNow = useRef(run);
  runNow.current = run;
  const mounted = useRef(true);
  const newest = useRef(0);
  const inFlight = useRef(0);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const start = useCallback(async (loopOn: () => boolean) => {
    newest.current += 1;
    const mine = newest.current;
    inFlight.current = mine;
    try {
      await runNow.current(() => mounted.current && newest.current === mine && loopOn());
    } finally {
      if (inFlight.current === mine) inFlight.current = 0;
    }
  }, []);

  useEffect(() => {
    if (!enabled) return undefined;
    let on = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const loopOn = () => on;
    const clear = () => {
      clearTimeout(timer);
      clearInterval(timer);
      timer = undefined;
    };
    // Spaced "after", a run of this schedule still on its way is waited for:
    // it sets the next one when it ends.
    let running = false;
    const tick = async (timed: boolean) => {
      if (!on || pageHidden() || running) return;
      if (timed && spacing === "fixed" && inFlight.current !== 0) return;
      running = spacing === "after";
      await start(loopOn);
      running = false;
      if (spacing === "after" && on && !pageHidden()) {
        clear();
        timer = setTimeout(() => void tick(true), every);
      }
    };
    const begin = () => {
      clear();
      void tick(false);
      if (spacing === "fixed") timer = setInterval(() => void tick(true), every);
    };
    const onVisibility = () => {
      if (pageHidden()) clear();
      else begin();
    };
    document.addEventListener("visibilitychange", onVisibility);
    if (!pageHidden()) begin();
    return () => {
      on = false;
      clear();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [enabled, every, spacing, restartKey, start]);

  const refresh = useCallback(() => start(() => true), [start]);
  const invalidate = useCallback(() => {
    newest.current += 1;
    inFlight.current = 0;
  }, []);
  return { refresh, invalidate };
}
