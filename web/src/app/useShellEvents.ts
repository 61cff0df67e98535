// The core's events to the frame, heard once the bootstrap reply is in the
// store: navigation, session changes, window errors, the update check and a
// refused quit.

import { useEffect } from "react";

import { getLocalRecordings, isOwned } from "../features/record/localRecordings";
import { translate } from "../i18n/translate";
import { listen } from "../shared/commands";
import { errorText } from "../shared/errors";
import { leaveCompactForm } from "./leaveCompactForm";
import { appStore, getAppState } from "../shared/store";
import { isViewName } from "../shared/views";

/** A refused quit that named a running recording: its notice hides once that recording ends. */
export interface QuitBlocked {
  message: string;
  id: string;
}

export interface ShellEventHandlers {
  setCompactFlag(compact: boolean): void;
  setShellNotice(notice: string): void;
  setQuitBlocked(blocked: QuitBlocked | null): void;
}

function quitBlockedText(reason: unknown): string {
  return reason === "capture_active"
    ? "Stop and save your recording before quitting. You can hide the companion while recording."
    : "An upload is still active. Finish or cancel it before quitting.";
}

export function useShellEvents(
  initialized: boolean,
  shell: boolean,
  { setCompactFlag, setShellNotice, setQuitBlocked }: ShellEventHandlers,
): void {
  useEffect(() => {
    if (!initialized || !shell) return undefined;
    const stops: Array<() => Promise<void>> = [];
    let live = true;
    const subscribe = async <T>(name: string, handle: (payload: T) => void) => {
      try {
        const stop = await listen<T>(name, (event) => handle(event.payload));
        if (live) stops.push(stop);
        else void stop().catch(() => {});
      } catch {
        // A listener that cannot be registered leaves that event unheard.
      }
    };
    void subscribe<{ view?: unknown }>("desktop:navigate", (payload) => {
      const target = payload?.view;
      if (!isViewName(target)) return;
      appStore.setView(target);
      setCompactFlag(false);
      appStore.setPreferences({ ...getAppState().preferences, compact: false });
    });
    void subscribe<{ session?: unknown; notice?: unknown }>("desktop:session", (payload) => {
      if (payload && payload.notice !== undefined && payload.notice !== null) {
        appStore.setSignOutNotice(errorText(payload.notice));
      }
      const next = payload?.session;
      const session = typeof next === "object" && next !== null ? (next as never) : null;
      appStore.setSession(session);
      if (session === null && getAppState().preferences.compact) leaveCompactForm(setCompactFlag);
    });
    void subscribe<{ message?: unknown }>("desktop:window-error", (payload) =>
      setShellNotice(errorText(payload?.message)),
    );
    void subscribe<null>("desktop:check-updates", () => appStore.requestUpdateCheck());
    void subscribe<{ reason?: unknown }>("desktop:quit-blocked", (payload) => {
      const message = translate(quitBlockedText(payload?.reason));
      setShellNotice(message);
      const recordings = getLocalRecordings();
      const running = payload?.reason === "capture_active" && isOwned(recordings) ? recordings.active : null;
      setQuitBlocked(running ? { message, id: running.id } : null);
    });
    return () => {
      live = false;
      for (const stop of stops) void stop().catch(() => {});
    };
  }, [initialized, shell, setCompactFlag, setShellNotice, setQuitBlocked]);
}
