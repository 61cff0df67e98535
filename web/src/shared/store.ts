// AppStore: the one store of the page. Components read slices of it with
// useAppStore and re-render when their slice changes.

import { createStore, useStoreSlice } from "./createStore";
import type { AskTarget, BootstrapReply, Preferences, SessionView, ViewName } from "./types";

export const defaultPreferences: Preferences = Object.freeze({
  theme: "system",
  locale: "system",
  pinned: false,
  compact: false,
  launchAtLogin: false,
  notifications: Object.freeze({ meetingReminders: true, captureFinished: true, attention: true }),
}) as Preferences;

export interface AppState {
  view: ViewName;
  bootstrap: BootstrapReply | null;
  session: SessionView | null;
  preferences: Preferences;
  meetings: unknown[];
  askTarget: AskTarget | null;
  signOutNotice: string;
  updateCheckPending: boolean;
}

function initialState(): AppState {
  return {
    view: "activity",
    bootstrap: null,
    session: null,
    preferences: defaultPreferences,
    meetings: [],
    askTarget: null,
    signOutNotice: "",
    updateCheckPending: false,
  };
}

const store = createStore<AppState>(initialState());
const update = store.update;

export function getAppState(): AppState {
  return store.get();
}

export function useAppStore<T>(select: (state: AppState) => T): T {
  return useStoreSlice(store, select);
}

/** The stored preferences over the defaults; notifications merge key by key. */
export function mergePreferences(stored: BootstrapReply["preferences"]): Preferences {
  const given = stored ?? {};
  return {
    ...defaultPreferences,
    ...given,
    notifications: { ...defaultPreferences.notifications, ...(given.notifications ?? {}) },
  } as Preferences;
}

export const appStore = {
  setView(view: ViewName): void {
    update({ view });
  },
  initialize(reply: BootstrapReply): void {
    update({ bootstrap: reply, session: reply.session ?? null, preferences: mergePreferences(reply.preferences) });
  },
  // Any change of session ends the start-up the bootstrap's warning
  // belongs to: a later sign-in screen does not show it again.
  setSession(session: SessionView | null): void {
    const { bootstrap } = store.get();
    update({
      session,
      ...(bootstrap && bootstrap.warning != null ? { bootstrap: { ...bootstrap, warning: null } } : {}),
      meetings: [],
      askTarget: null,
      view: "activity",
      ...(session ? { signOutNotice: "" } : {}),
    });
  },
  setPreferences(preferences: Preferences): void {
    update({ preferences });
  },
  setMeetings(meetings: unknown[]): void {
    update({ meetings });
  },
  askSource(kind: string, id: string, title: string): void {
    const requestKey = (store.get().askTarget?.requestKey ?? 0) + 1;
    update({ askTarget: { kind, id, title, requestKey }, view: "ask" });
  },
  setSignOutNotice(signOutNotice: string): void {
    update({ signOutNotice });
  },
  requestUpdateCheck(): void {
    update({ updateCheckPending: true, view: "about" });
  },
  consumeUpdateCheck(): void {
    update({ updateCheckPending: false });
  },
};

/** Test hook: the store of a fresh page. */
export function resetAppStoreForTests(): void {
  store.reset(initialState());
}
