// localRecordings: the page's one store of the signed-in account's local
// recordings. The frame binds it to the owner and refreshes it on a
// schedule; the recording screens run their actions through `perform`, one
// at a time. Replies that arrive after the owner changed, or after an
// action made them stale, are dropped.

import { useRef, useSyncExternalStore } from "react";

import { invoke, stateAccepts } from "../../shared/commands";
import { createStore, useStoreSlice } from "../../shared/createStore";
import { getAppState } from "../../shared/store";
import { isLive, recordingErrorKey, type Recording } from "./recording";

export interface LocalRecordingsState {
  ownerKey: string | null;
  epoch: number;
  revision: number;
  active: Recording | null;
  captures: Recording[];
  selectedId: string | null;
  loaded: boolean;
  loading: boolean;
  busy: string | null;
  /** Catalog keys: the views translate them when they render. */
  error: string;
  syncError: string;
  notice: string;
}

export interface PerformOptions {
  select?: boolean;
  removeId?: string;
  notice?: string;
}

export type PerformResult = { ok: true; recording: Recording | null } | { ok: false };

function initialState(): LocalRecordingsState {
  return {
    ownerKey: null,
    epoch: 0,
    revision: 0,
    active: null,
    captures: [],
    selectedId: null,
    loaded: false,
    loading: false,
    busy: null,
    error: "",
    syncError: "",
    notice: "",
  };
}

const store = createStore<LocalRecordingsState>(initialState());
const update = store.update;
// Advanced by every change of owner, every refresh and every action: a
// refresh reply counts only while it still holds the value it took.
let requestCounter = 0;
// The capture_status read now on its way, if any.
let inFlight: Promise<void> | null = null;

/** The owner key of the signed-in account now, or null when nothing may be recorded. */
export function currentOwnerKey(): string | null {
  const { bootstrap, session } = getAppState();
  if (!session || bootstrap?.capabilities?.localCapture !== true) return null;
  const user = session.user ?? {};
  const who =
    typeof user.id === "string" && user.id !== "" ? user.id : typeof user.email === "string" ? user.email : "";
  return JSON.stringify([bootstrap.apiBaseUrl ?? "", session.accountId, who]);
}

function isRecording(value: unknown): value is Recording {
  return typeof value === "object" && value !== null && typeof (value as { id?: unknown }).id === "string";
}

export function getLocalRecordings(): LocalRecordingsState {
  return store.get();
}

export function subscribeLocalRecordings(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useLocalRecordings<T>(select: (state: LocalRecordingsState) => T): T {
  return useStoreSlice(store, select);
}

/**
 * A slice built anew from each state (a projection of a recording, a
 * filtered list) that stays the object the view already holds while `same`
 * finds it unchanged: a poll that changes nothing the view shows then
 * renders nothing. `select` must depend on the state alone.
 */
export function useSteadyLocalRecordings<T>(
  select: (state: LocalRecordingsState) => T,
  same: (before: T, after: T) => boolean,
): T {
  const last = useRef<{ state: LocalRecordingsState; owner: string | null; value: T } | null>(null);
  return useSyncExternalStore(store.subscribe, () => {
    const state = store.get();
    // Whether the store is owned depends on the signed-in account too.
    const owner = currentOwnerKey();
    const held = last.current;
    if (held !== null && held.state === state && held.owner === owner) return held.value;
    const next = select(state);
    const value = held !== null && same(held.value, next) ? held.value : next;
    last.current = { state, owner, value };
    return value;
  });
}

/** Whether two lists hold the same objects in the same order. */
export function sameItems<T>(before: readonly T[], after: readonly T[]): boolean {
  return before.length === after.length && before.every((item, index) => item === after[index]);
}

/** The store belongs to the account signed in now. */
export function isOwned(current: LocalRecordingsState = store.get()): boolean {
  return current.ownerKey !== null && current.ownerKey === currentOwnerKey();
}

// The live panel shows a live recording, or an interrupted one: it waits to be resumed or stopped.
function shownLive(recording: Recording | undefined): boolean {
  return isLive(recording) || stateAccepts(recording?.state, "resume");
}

/** The recording the Record view shows as running, or null. */
export function shownRecording(state: LocalRecordingsState): Recording | null {
  if (!isOwned(state)) return null;
  if (state.selectedId !== null) {
    const selected = state.captures.find((recording) => recording.id === state.selectedId);
    return selected && shownLive(selected) ? selected : null;
  }
  return state.active;
}

const hasOwn = Object.prototype.hasOwnProperty;

/**
 * Whether two values parsed from JSON are the same JSON. A poll compares
 * every recording of the listing, thousands of objects twice a second, so
 * the walk allocates nothing: no key arrays, no callbacks.
 */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  if (list) {
    const left = a as unknown[];
    const right = b as unknown[];
    if (left.length !== right.length) return false;
    for (let index = 0; index < left.length; index += 1) {
      if (index in left && !sameJson(left[index], right[index])) return false;
    }
    return true;
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  // Own enumerable names, as Object.keys lists them: each of the left's is
  // the right's too, and the right has no more of them.
  let names = 0;
  for (const name in left) {
    if (!hasOwn.call(left, name)) continue;
    if (!hasOwn.call(right, name) || !sameJson(left[name], right[name])) return false;
    names += 1;
  }
  for (const name in right) {
    if (hasOwn.call(right, name)) names -= 1;
  }
  return names === 0;
}

// Recordings already found frozen. A frozen object stays frozen, so one
// check is enough; the engine answers Object.isFrozen on a frozen object by
// looking at each of its properties, which a poll of hundreds of recordings
// would otherwise repeat for every one of them twice a second.
const knownFrozen = new WeakSet<object>();

function isFrozenRecording(recording: Recording): boolean {
  if (knownFrozen.has(recording)) return true;
  if (!Object.isFrozen(recording)) return false;
  knownFrozen.add(recording);
  return true;
}

/**
 * The listing with every recording that did not change since the last one
 * kept as the object the views already hold, and the last list itself when
 * nothing changed: a poll then re-renders only what changed, or nothing.
 */
function keepUnchanged(previous: Recording[], next: Recording[]): Recording[] {
  // Listings mostly come in the same order as the last one: the lookup by id
  // is built only when a recording is not where it was.
  let known: Map<string, Recording> | null = null;
  let changed = previous.length !== next.length;
  const kept = next.map((recording, index) => {
    let before: Recording | undefined = previous[index];
    if (before === undefined || before.id !== recording.id) {
      known ??= new Map(previous.map((entry) => [entry.id, entry]));
      before = known.get(recording.id);
    }
    // The very object held already may have been changed in place, unless
    // it is frozen: the shell's bridge hands on a recording that did not
    // change since the last reply as the frozen object it gave then.
    if (before !== undefined && (before === recording ? isFrozenRecording(recording) : sameJson(before, recording))) {
      if (previous[index] !== before) changed = true;
      return before;
    }
    changed = true;
    return recording;
  });
  return changed ? kept : previous;
}

async function readStatus(): Promise<void> {
  const key = currentOwnerKey();
  const before = store.get();
  if (key === null || key !== before.ownerKey || before.busy !== null) return;
  requestCounter += 1;
  const taken = { counter: requestCounter, epoch: before.epoch, revision: before.revision };
  const current = () => {
    const now = store.get();
    return (
      now.ownerKey === key &&
      currentOwnerKey() === key &&
      now.epoch === taken.epoch &&
      now.revision === taken.revision &&
      requestCounter === taken.counter
    );
  };
  try {
    const reply = await invoke("capture_status");
    if (!current()) return;
    const state = store.get();
    const listed = Array.isArray(reply?.captures) ? reply.captures.filter(isRecording) : [];
    const captures = keepUnchanged(state.captures, listed);
    const replied = isRecording(reply?.active) && isLive(reply.active) ? reply.active : null;
    const active =
      replied !== null && state.active !== null && state.active !== replied && sameJson(state.active, replied)
        ? state.active
        : replied;
    const selectedId = captures.some((recording) => recording.id === state.selectedId) ? state.selectedId : null;
    const settled = state.loaded && !state.loading && state.syncError === "";
    if (settled && captures === state.captures && active === state.active && selectedId === state.selectedId) return;
    update({ active, captures, selectedId, loaded: true, loading: false, syncError: "" });
  } catch (failure) {
    if (!current()) return;
    update({ loaded: true, loading: false, syncError: recordingErrorKey(failure) });
  }
}

/** The capture_status read now on its way, or null. */
export function refreshInFlight(): Promise<void> | null {
  return inFlight;
}

export const localRecordings = {
  bindOwner(key: string | null): void {
    if (key === store.get().ownerKey) return;
    requestCounter += 1;
    update({
      ...initialState(),
      ownerKey: key,
      epoch: store.get().epoch + 1,
      loading: key !== null,
    });
  },

  select(id: string | null): void {
    update({ selectedId: id, notice: "", error: "" });
  },

  refresh(): Promise<void> {
    const pending = readStatus().finally(() => {
      if (inFlight === pending) inFlight = null;
    });
    inFlight = pending;
    return pending;
  },

  async perform(key: string, action: () => Promise<unknown>, options: PerformOptions = {}): Promise<PerformResult> {
    const owner = currentOwnerKey();
    // Tested and set before the first await: a second press in the same
    // turn finds the slot taken.
    const before = store.get();
    if (owner === null || owner !== before.ownerKey || before.busy !== null) return { ok: false };
    requestCounter += 1;
    const epoch = before.epoch;
    update({ busy: key, revision: before.revision + 1, error: "", notice: "" });
    const unchanged = () => {
      const now = store.get();
      return now.ownerKey === owner && currentOwnerKey() === owner && now.epoch === epoch;
    };
    let reply: unknown;
    try {
      reply = await action();
    } catch (failure) {
      if (!unchanged()) return { ok: false };
      update({ busy: null, error: recordingErrorKey(failure) });
      return { ok: false };
    }
    if (!unchanged()) return { ok: false };
    const recording = isRecording(reply) ? reply : null;
    let { captures, active, selectedId } = store.get();
    if (recording) {
      captures = [recording, ...captures.filter((entry) => entry.id !== recording.id)];
      if (isLive(recording)) active = recording;
      else if (active?.id === recording.id) active = null;
      if (options.select) selectedId = recording.id;
    } else if (options.removeId !== undefined) {
      const removed = options.removeId;
      captures = captures.filter((entry) => entry.id !== removed);
      if (active?.id === removed) active = null;
      if (selectedId === removed) selectedId = null;
    }
    update({ busy: null, captures, active, selectedId, notice: options.notice ?? "", loaded: true });
    return { ok: true, recording };
  },
};

/** How often the frame polls capture_status, read from the store. */
export type PollMode = "live" | "transfer" | "pending" | "idle";

export function pollMode(current: LocalRecordingsState): PollMode {
  const { active, captures } = current;
  if (active || captures.some((recording) => recording.liveTranscript?.state === "finalizing")) return "live";
  if (captures.some((recording) => recording.state === "uploading")) return "transfer";
  // The core's status ticker moves these on by itself (an upload waiting for its turn, the processing follow-up).
  if (captures.some((recording) => stateAccepts(recording.state, "ticker_upload"))) return "pending";
  return "idle";
}

export const POLL_DELAYS: Readonly<Record<PollMode, number>> = { live: 500, transfer: 500, pending: 5000, idle: 15000 };

/** Test hook: the store of a fresh page. */
export function resetLocalRecordingsForTests(): void {
  requestCounter = 0;
  inFlight = null;
  store.reset(initialState());
}
