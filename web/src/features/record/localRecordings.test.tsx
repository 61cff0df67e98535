import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { appStore, resetAppStoreForTests } from "../../shared/store";
import type { BootstrapReply } from "../../shared/types";
import {
  bootstrapReply,
  commandError,
  createFakeCore,
  deferred,
  sampleRecording,
  sampleSession,
  type FakeCore,
} from "../../testing/fakeCore";
import {
  currentOwnerKey,
  getLocalRecordings,
  localRecordings,
  pollMode,
  resetLocalRecordingsForTests,
  sameJson,
  subscribeLocalRecordings,
} from "./localRecordings";
import { useLocalRecordingPolling } from "./polling";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let core: FakeCore;

function signIn(session: Record<string, unknown> = sampleSession) {
  appStore.initialize(bootstrapReply({ session }) as unknown as BootstrapReply);
}

const otherAccount = { ...sampleSession, accountId: "acct-2" };
const recording = (state: string) => sampleRecording({ state });

beforeEach(() => {
  resetAppStoreForTests();
  resetLocalRecordingsForTests();
  core = createFakeCore({});
  (globalThis as { __LUMIVARE_INTERNALS__?: unknown }).__LUMIVARE_INTERNALS__ = core.internals;
  signIn();
});

afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { __LUMIVARE_INTERNALS__?: unknown }).__LUMIVARE_INTERNALS__;
});

describe("owner key", () => {
  it("is the origin, account and user id; the e-mail stands in for a missing id; none without local capture", () => {
    expect(currentOwnerKey()).toBe(JSON.stringify(["https://api.lumivare.invalid", "acct-1", sampleSession.user.id]));
    signIn({ ...sampleSession, user: { email: "mina@example.com" } });
    expect(currentOwnerKey()).toBe(JSON.stringify(["https://api.lumivare.invalid", "acct-1", "mina@example.com"]));
    appStore.initialize(
      bootstrapReply({ session: sampleSession, capabilities: { localCapture: false } }) as unknown as BootstrapReply,
    );
    expect(currentOwnerKey()).toBeNull();
    appStore.setSession(null);
    expect(currentOwnerKey()).toBeNull();
  });
});

describe("refresh acceptance", () => {
  // Each case changes something while capture_status is on its way; only
  // an unchanged store takes the reply.
  const cases: Array<[string, () => void | Promise<unknown>, boolean]> = [
    ["nothing changed", () => {}, true],
    ["the account switched", () => signIn(otherAccount), false],
    ["the store was bound to another owner", () => localRecordings.bindOwner(currentOwnerKey() + "x"), false],
    ["an action started and ended", () => localRecordings.perform("marker", async () => null), false],
    ["another refresh started", () => void localRecordings.refresh(), false],
  ];
  it.each(cases)("%s: taken %s", async (_name, meanwhile, taken) => {
    localRecordings.bindOwner(currentOwnerKey());
    const first = deferred();
    let calls = 0;
    core.on("capture_status", () => {
      calls += 1;
      return calls === 1 ? first.promise : new Promise(() => {});
    });
    const pending = localRecordings.refresh();
    await meanwhile();
    first.resolve({ active: null, captures: [recording("saved_local")] });
    await pending;
    expect(getLocalRecordings().captures.length).toBe(taken ? 1 : 0);
  });

  it("keeps only a live recording as active and deselects one that left the list", async () => {
    localRecordings.bindOwner(currentOwnerKey());
    const interrupted = recording("interrupted");
    core.on("capture_status", () => ({ active: interrupted, captures: [interrupted] }));
    localRecordings.select("gone");
    await localRecordings.refresh();
    expect(getLocalRecordings().active).toBeNull();
    expect(getLocalRecordings().selectedId).toBeNull();
    expect(getLocalRecordings().captures).toEqual([interrupted]);
  });

  it("keeps the list on a failed refresh and shows the recording error text", async () => {
    localRecordings.bindOwner(currentOwnerKey());
    const saved = recording("saved_local");
    core.on("capture_status", () => ({ active: null, captures: [saved] }));
    await localRecordings.refresh();
    core.on("capture_status", () => {
      throw commandError("native_state_unavailable", "Lumivare could not access its local state.");
    });
    await localRecordings.refresh();
    expect(getLocalRecordings().captures).toEqual([saved]);
    expect(getLocalRecordings().syncError).toBe(
      "This action could not be completed. Any saved audio remains on this device. Try again.",
    );
  });
});

describe("unchanged replies", () => {
  it("keep the recordings the views hold, and an identical reply notifies nobody", async () => {
    localRecordings.bindOwner(currentOwnerKey());
    const a: Record<string, unknown> = { ...recording("saved_local"), id: "a" };
    const b: Record<string, unknown> = { ...recording("saved_local"), id: "b" };
    let listed = [a, b];
    // Each reply is a new object, as a parsed reply is.
    core.on("capture_status", () => structuredClone({ active: null, captures: listed }));
    await localRecordings.refresh();
    const first = getLocalRecordings();
    let notified = 0;
    const unsubscribe = subscribeLocalRecordings(() => (notified += 1));
    await localRecordings.refresh();
    expect(notified).toBe(0);
    expect(getLocalRecordings()).toBe(first);

    listed = [a, { ...b, title: "Renamed" }];
    await localRecordings.refresh();
    expect(notified).toBe(1);
    const [keptA, changedB] = getLocalRecordings().captures;
    expect(keptA).toBe(first.captures[0]);
    expect(changedB?.title).toBe("Renamed");

    listed = [{ ...b, title: "Renamed" }, a];
    await localRecordings.refresh();
    expect(getLocalRecordings().captures.map((recording) => recording.id)).toEqual(["b", "a"]);
    expect(getLocalRecordings().captures[1]).toBe(first.captures[0]);

    listed = [a];
    await localRecordings.refresh();
    expect(getLocalRecordings().captures).toEqual([a]);
    unsubscribe();
  });

  it("take a frozen recording handed on again as unchanged, and the same object changed in place as changed", async () => {
    localRecordings.bindOwner(currentOwnerKey());
    // The shell's bridge hands on a recording that did not change as the
    // frozen object of the reply before.
    const a = Object.freeze({ ...recording("saved_local"), id: "a" });
    const b: Record<string, unknown> = { ...recording("saved_local"), id: "b" };
    core.on("capture_status", () => ({ active: null, captures: [a, b] }));
    await localRecordings.refresh();
    const first = getLocalRecordings();
    let notified = 0;
    const unsubscribe = subscribeLocalRecordings(() => (notified += 1));
    core.on("capture_status", () => ({ active: null, captures: [a] }));
    await localRecordings.refresh();
    expect(notified).toBe(1);
    await localRecordings.refresh();
    expect(notified).toBe(1);
    expect(getLocalRecordings().captures[0]).toBe(first.captures[0]);

    core.on("capture_status", () => ({ active: null, captures: [a, b] }));
    await localRecordings.refresh();
    expect(notified).toBe(2);
    b.title = "Renamed";
    await localRecordings.refresh();
    expect(notified).toBe(3);
    expect(getLocalRecordings().captures[1]?.title).toBe("Renamed");
    unsubscribe();
  });

  it("compare JSON values member by member", () => {
    const cases: Array<[unknown, unknown, boolean]> = [
      [{ a: 1, b: [1, { c: null }] }, { b: [1, { c: null }], a: 1 }, true],
      [{ a: 1 }, { a: 1, b: undefined }, false],
      [{ a: [1, 2] }, { a: [1, 2, 3] }, false],
      [{ a: [] }, { a: {} }, false],
      [null, {}, false],
      ["0", 0, false],
      [{ markers: [{ label: "x" }] }, { markers: [{ label: "y" }] }, false],
      [{ a: 1, b: 2 }, { a: 1, c: 2 }, false],
      [{ a: 1 }, { a: 1, b: 2 }, false],
      [[{ a: 1 }, [2]], [{ a: 1 }, [2]], true],
      // Only own names count, as in a value parsed from JSON.
      [{ a: 1 }, Object.assign(Object.create({ b: 2 }) as object, { a: 1 }), true],
    ];
    for (const [left, right, same] of cases) expect(sameJson(left, right)).toBe(same);
  });
});

describe("perform", () => {
  it("takes the busy slot synchronously: a second action in the same turn is refused", async () => {
    localRecordings.bindOwner(currentOwnerKey());
    const reply = deferred();
    const first = localRecordings.perform("pause", () => reply.promise);
    expect(getLocalRecordings().busy).toBe("pause");
    expect(await localRecordings.perform("stop", async () => null)).toEqual({ ok: false });
    const running = recording("paused");
    reply.resolve(running);
    expect(await first).toEqual({ ok: true, recording: running });
    expect(getLocalRecordings()).toMatchObject({ busy: null, active: running, captures: [running] });
  });

  it("after an account switch resolves ok false and changes nothing", async () => {
    localRecordings.bindOwner(currentOwnerKey());
    const reply = deferred();
    const pending = localRecordings.perform("start", () => reply.promise, { select: true });
    signIn(otherAccount);
    localRecordings.bindOwner(currentOwnerKey());
    reply.resolve(recording("recording"));
    expect(await pending).toEqual({ ok: false });
    expect(getLocalRecordings()).toMatchObject({ busy: null, captures: [], active: null, selectedId: null });
  });

  it("moves a returned recording to the front, removes a deleted one and shows the notice", async () => {
    localRecordings.bindOwner(currentOwnerKey());
    const [a, b] = [recording("saved_local"), recording("ready")];
    core.on("capture_status", () => ({ active: null, captures: [a, b] }));
    await localRecordings.refresh();
    await localRecordings.perform("details", async () => ({ ...b, title: "Renamed" }), { select: true });
    expect(getLocalRecordings().captures.map((entry) => entry.title)).toEqual(["Renamed", a.title]);
    expect(getLocalRecordings().selectedId).toBe(b.id);
    await localRecordings.perform("remove", async () => null, {
      removeId: b.id as string,
      notice: "Local audio deleted.",
    });
    expect(getLocalRecordings()).toMatchObject({ captures: [a], selectedId: null, notice: "Local audio deleted." });
  });

  it("shows the table's text for a known code and the general text for any other", async () => {
    localRecordings.bindOwner(currentOwnerKey());
    await localRecordings.perform("start", async () => Promise.reject(commandError("microphone_busy", "busy")));
    expect(getLocalRecordings().error).toBe(
      "The microphone is in use. Close the other recording application or choose another microphone.",
    );
    await localRecordings.perform("live-retry", async () =>
      Promise.reject(commandError("live_transcript_unavailable", "Live transcript could not be restarted.")),
    );
    expect(getLocalRecordings().error).toBe(
      "This action could not be completed. Any saved audio remains on this device. Try again.",
    );
  });

  it("a press refused while the session refreshes shows its text, and the next press goes through", async () => {
    localRecordings.bindOwner(currentOwnerKey());
    const running = recording("recording");
    await localRecordings.perform("pause", async () =>
      Promise.reject(commandError("session_refreshing", "refreshing")),
    );
    expect(getLocalRecordings()).toMatchObject({
      busy: null,
      error: "Your sign-in session is refreshing. Try again in a moment; any saved audio is kept on this device.",
    });
    const paused = { ...running, state: "paused" };
    expect(await localRecordings.perform("pause", async () => paused)).toEqual({ ok: true, recording: paused });
    expect(getLocalRecordings()).toMatchObject({ busy: null, error: "", active: paused });
  });
});

describe("polling", () => {
  function Poller() {
    useLocalRecordingPolling(currentOwnerKey());
    return null;
  }
  let hidden = false;
  beforeEach(() => {
    hidden = false;
    Object.defineProperty(document, "visibilityState", {
      configurable: true,
      get: () => (hidden ? "hidden" : "visible"),
    });
  });
  const setHidden = async (value: boolean) => {
    hidden = value;
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
  };
  const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  it.each([
    ["idle", "saved_local", 15_000],
    ["pending", "processing", 5000],
    ["transfer", "uploading", 500],
    ["live", "recording", 500],
  ])("polls at the %s cadence", async (mode, state, delay) => {
    vi.useFakeTimers();
    const listed = recording(state);
    core.on("capture_status", () => ({ active: state === "recording" ? listed : null, captures: [listed] }));
    const root = createRoot(document.createElement("div"));
    await act(async () => root.render(<Poller />));
    await advance(0);
    expect(pollMode(getLocalRecordings())).toBe(mode);
    const before = core.callsOf("capture_status").length;
    await advance(delay - 1);
    expect(core.callsOf("capture_status").length).toBe(before);
    await advance(1);
    expect(core.callsOf("capture_status").length).toBe(before + 1);
    act(() => root.unmount());
  });

  it("stops while hidden, refreshes at once when shown, and never runs two refreshes at once", async () => {
    vi.useFakeTimers();
    let inFlight = 0;
    let most = 0;
    const live = recording("recording");
    core.on("capture_status", async () => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 700));
      inFlight -= 1;
      return { active: live, captures: [live] };
    });
    const root = createRoot(document.createElement("div"));
    await act(async () => root.render(<Poller />));
    await advance(5000);
    const polled = core.callsOf("capture_status").length;
    expect(polled).toBeGreaterThan(2);
    await setHidden(true);
    await advance(10_000);
    const whileHidden = core.callsOf("capture_status").length;
    expect(whileHidden - polled).toBeLessThanOrEqual(1);
    await setHidden(false);
    await setHidden(true);
    await setHidden(false);
    await advance(10);
    expect(core.callsOf("capture_status").length).toBe(whileHidden + 1);
    await advance(5000);
    expect(most).toBe(1);
    act(() => root.unmount());
  });
});
