// What the header, the menu, the compact bar and the footer do. A failure
// shows in the frame's notice; a success clears it.

import { invoke, openWeb, setCompact } from "../shared/commands";
import { errorText } from "../shared/errors";
import { leaveCompactForm } from "./leaveCompactForm";
import { signOut } from "../shared/signOut";
import { appStore, getAppState } from "../shared/store";
import type { ViewName } from "../shared/types";

export interface FrameActions {
  navigate(target: ViewName): void;
  toggleCompact(value: boolean): Promise<void>;
  togglePin(): Promise<void>;
  signOut(): Promise<void>;
  hide(): void;
  quit(): void;
  openSite(signedIn: boolean): void;
}

export function useFrameActions(
  compact: boolean,
  setCompactFlag: (compact: boolean) => void,
  setShellNotice: (notice: string) => void,
): FrameActions {
  const toggleCompact = async (value: boolean) => {
    try {
      await setCompact(value);
      setCompactFlag(value);
      appStore.setPreferences({ ...getAppState().preferences, compact: value });
      setShellNotice("");
    } catch (failure) {
      setShellNotice(errorText(failure));
    }
  };

  const navigate = (target: ViewName) => {
    appStore.setView(target);
    if (compact) void toggleCompact(false);
  };

  const togglePin = async () => {
    const pinned = !getAppState().preferences.pinned;
    try {
      await invoke("desktop_set_pin", { pinned });
      appStore.setPreferences({ ...getAppState().preferences, pinned });
      setShellNotice("");
    } catch (failure) {
      setShellNotice(errorText(failure));
    }
  };

  const signOutAndExpand = async () => {
    try {
      await signOut();
      leaveCompactForm(setCompactFlag);
    } catch (failure) {
      setShellNotice(errorText(failure));
    }
  };

  const hide = () => {
    invoke("desktop_hide").then(
      () => setShellNotice(""),
      (failure: unknown) => setShellNotice(errorText(failure)),
    );
  };

  const quit = () => {
    invoke("desktop_quit").catch((failure: unknown) => setShellNotice(errorText(failure)));
  };

  const openSite = (signedIn: boolean) => {
    openWeb(signedIn ? "/dashboard" : "/login").catch((failure: unknown) => setShellNotice(errorText(failure)));
  };

  return { navigate, toggleCompact, togglePin, signOut: signOutAndExpand, hide, quit, openSite };
}
