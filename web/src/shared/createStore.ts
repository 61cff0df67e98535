// A small external store: one state object, replaced on every change, and
// the listeners told after each. Components read slices of it with
// useStoreSlice and re-render when their slice changes.

import { useSyncExternalStore } from "react";

export interface Store<S> {
  get(): S;
  /** Merges the change into the state and tells the listeners. */
  update(change: Partial<S>): void;
  /** Replaces the whole state (a fresh page in the tests) and tells the listeners. */
  reset(next: S): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  const tell = () => {
    for (const listener of listeners) listener();
  };
  return {
    get: () => state,
    update(change) {
      state = { ...state, ...change };
      tell();
    },
    reset(next) {
      state = next;
      tell();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** A slice of the store's state; the component re-renders when the slice changes. */
export function useStoreSlice<S, T>(store: Store<S>, select: (state: S) => T): T {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
