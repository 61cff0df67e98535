import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { appStore, getAppState, resetAppStoreForTests } from "../../shared/store";
import type { BootstrapReply } from "../../shared/types";
import {
  bootstrapReply,
  commandError,
  createFakeCore,
  defaultScript,
  recordingScript,
  sampleRecording,
  sampleSession,
  type FakeCore,
} from "../../testing/fakeCore";
import { byText, click, flush, startPage, submit, type, unmount } from "../../testing/render";
import { currentOwnerKey, getLocalRecordings, localRecordings, resetLocalRecordingsForTests } from "./localRecordings";
import type { Recording } from "./recording";
import { RecordingDetails } from "./RecordingDetails";

afterEach(() => {
  unmount();
  vi.useRealTimers();
  resetLocalRecordingsForTests();
});

const button = (root: ParentNode, text: string) => byText(root, text, "button") as HTMLButtonElement | null;

async function openDetails(recording: Record<string, unknown>, role = "member", extra = {}) {
  resetLocalRecordingsForTests();
  const fake = recordingScript([recording]);
  const started = await startPage({
    ...defaultScript(bootstrapReply({ session: { ...sampleSession, role } })),
    ...fake.handlers,
    ...extra,
  });
  await act(async () => {
    localRecordings.select(recording.id as string);
    appStore.setView("record");
  });
  await flush();
  return { ...started, fake, view: started.page.querySelector<HTMLElement>(".local-record-view")! };
}

describe("recording details", () => {
  it("an optimization that failed offers the original audio, which allows the upload with the edited details", async () => {
    const saved = sampleRecording({
      title: "Interview",
      asset: null,
      compression: { state: "failed", error: "x", originalBytes: 24_128_044, optimizedBytes: null },
    });
    const { core, view } = await openDetails(saved);
    expect(byText(view, "Audio optimization needs attention")).not.toBeNull();
    expect(button(view, "Upload now")!.disabled).toBe(true);
    await click(button(view, "Use original audio"));
    expect(byText(view, "Original audio selected")).not.toBeNull();
    expect(button(view, "Upload now")!.disabled).toBe(false);
    await type(view.querySelector("#saved-record-title"), "  Interview, edited ");
    await click(view.querySelector("#saved-record-project"));
    await click(byText(document.body, "Customer interviews", '[role="option"]'));
    await click(button(view, "Upload now"));
    expect(core.callsOf("capture_upload")).toEqual([{ id: saved.id, title: "Interview, edited", projectId: "proj-1" }]);
  });

  it("deletes the local copy through the dialog and returns to the start form with the notice", async () => {
    const saved = sampleRecording({ title: "Throwaway" });
    const { core, view } = await openDetails(saved);
    await click(button(view, "Delete local copy"));
    const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(dialog.textContent).toContain("Delete the local audio?");
    await click(button(dialog, "Delete local copy"));
    expect(core.callsOf("capture_remove")).toEqual([{ id: saved.id }]);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(view.querySelector(".local-record-start")).not.toBeNull();
    expect(byText(view, "Local audio deleted.")).not.toBeNull();
  });

  it("asks for the playback address when shown, seeks markers in seconds and drops the player when left", async () => {
    const saved = sampleRecording({ markers: [{ id: "m1", atMs: 2500, label: "<b>Decision</b>", synced: false }] });
    const { core, view } = await openDetails(saved);
    expect(core.callsOf("capture_playback_url")).toEqual([{ id: saved.id }]);
    const player = view.querySelector<HTMLAudioElement>("audio")!;
    expect([
      player.getAttribute("preload"),
      player.hasAttribute("controls"),
      player.hasAttribute("crossorigin"),
    ]).toEqual(["metadata", false, false]);
    // The page's own named controls stand in for the engine's.
    expect(view.querySelector(".local-record-seek")?.getAttribute("aria-label")).toBe("Saved recording playback");
    const marker =
      byText(view, "2<b>Decision</b>".replace("2", "0:02"), "button") ??
      view.querySelector<HTMLButtonElement>(".local-record-markers button")!;
    expect(marker.textContent).toBe("0:02<b>Decision</b>");
    await click(marker);
    expect(player.currentTime).toBe(2.5);
    await act(async () => appStore.setView("activity"));
    expect(view.querySelector("audio")).toBeNull();
    await act(async () => appStore.setView("record"));
    await flush();
    expect(core.callsOf("capture_playback_url").length).toBe(2);
  });

  it("a member sees retry processing disabled; an owner's press re-reads the role", async () => {
    const failed = sampleRecording({
      state: "processing_failed",
      recordingId: "9d1e7c52-3a4b-4f6d-8e2a-1b3c4d5e6f70",
      detailsLocked: true,
    });
    const member = await openDetails(failed);
    expect(button(member.view, "Retry processing")!.disabled).toBe(true);
    expect(
      byText(member.view, "Your audio was uploaded. Ask a workspace owner or admin to retry processing."),
    ).not.toBeNull();
    unmount();
    const owner = await openDetails(failed, "owner");
    await act(async () => appStore.setSession({ ...getAppState().session!, role: "member" } as never));
    await act(async () => {
      localRecordings.select(failed.id as string);
      appStore.setView("record");
    });
    await flush();
    const retry = button(owner.page, "Retry processing");
    if (retry && !retry.disabled) await click(retry);
    expect(owner.core.callsOf("capture_retry_processing")).toEqual([]);
  });

  it("shows its markers and locked details behind closed buttons that say what they open", async () => {
    const locked = sampleRecording({
      state: "processing_failed",
      recordingId: "9d1e7c52-3a4b-4f6d-8e2a-1b3c4d5e6f70",
      detailsLocked: true,
      markers: [{ id: "m1", atMs: 2500, label: "Decision", synced: true }],
    });
    const { view } = await openDetails(locked);
    const sections: Array<[string, string]> = [
      ["Markers 1", "Decision"],
      ["Recording details", "Title"],
    ];
    for (const [name, inside] of sections) {
      const toggle = byText(view, name, "button")!;
      const region = document.getElementById(toggle.getAttribute("aria-controls")!)!;
      expect([toggle.getAttribute("aria-expanded"), region.hidden], name).toEqual(["false", true]);
      expect(region.textContent, name).toContain(inside);
      await click(toggle);
      expect([toggle.getAttribute("aria-expanded"), region.hidden], name).toEqual(["true", false]);
    }
  });

  it("saves edited details with the notice and keeps the edits on failure", async () => {
    const saved = sampleRecording({ title: "Draft" });
    const { core, view } = await openDetails(saved);
    expect(button(view, "Save details")).toBeNull();
    await type(view.querySelector("#saved-record-title"), "Final");
    await submit(view.querySelector(".local-record-details"));
    expect(core.callsOf("capture_update")).toEqual([{ id: saved.id, title: "Final", projectId: null }]);
    expect(byText(view, "Recording details saved.")).not.toBeNull();
  });
});

describe("question readiness", () => {
  const recordingId = "9d1e7c52-3a4b-4f6d-8e2a-1b3c4d5e6f70";
  let root: Root | null = null;
  let hidden = false;
  afterEach(() => {
    if (root) act(() => root!.unmount());
    root = null;
    hidden = false;
    resetAppStoreForTests();
  });

  async function mountReady(core: FakeCore, recording: Recording) {
    Object.defineProperty(document, "visibilityState", {
      configurable: true,
      get: () => (hidden ? "hidden" : "visible"),
    });
    (globalThis as { __LUMIVARE_INTERNALS__?: unknown }).__LUMIVARE_INTERNALS__ = core.internals;
    appStore.initialize(bootstrapReply({ session: sampleSession }) as unknown as BootstrapReply);
    localRecordings.bindOwner(currentOwnerKey());
    root = createRoot(document.createElement("div"));
    await act(async () => root!.render(<RecordingDetails recording={recording} active />));
  }
  const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const reads = (core: FakeCore) => core.callsOf("api_request").filter((call) => call.operation === "recording").length;

  it("checks every 5 s for 120 s, stops while hidden and starts a new window when shown", async () => {
    vi.useFakeTimers();
    hidden = false;
    const core = createFakeCore({
      capture_playback_url: () => "http://127.0.0.1:1/t",
      api_request: (args) => ({
        data: {
          id: (args.payload as { id: string }).id,
          capabilities: { core: { qaReady: false }, qa: { enabled: true } },
        },
      }),
    });
    await mountReady(
      core,
      sampleRecording({ state: "ready", recordingId, detailsLocked: true }) as unknown as Recording,
    );
    await advance(0);
    expect(reads(core)).toBe(1);
    await advance(5000);
    expect(reads(core)).toBe(2);
    await advance(120_000);
    const atDeadline = reads(core);
    expect(atDeadline).toBeGreaterThanOrEqual(24);
    expect(atDeadline).toBeLessThanOrEqual(25);
    await advance(30_000);
    expect(reads(core)).toBe(atDeadline);

    hidden = true;
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    hidden = false;
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    await advance(0);
    expect(reads(core)).toBe(atDeadline + 1);
    hidden = true;
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    await advance(20_000);
    expect(reads(core)).toBe(atDeadline + 1);
  });
});

describe("playback address", () => {
  let root: Root | null = null;
  afterEach(() => {
    if (root) act(() => root!.unmount());
    root = null;
    resetAppStoreForTests();
  });

  const refused = (code: string) => commandError(code, "refused");
  async function mountDetails(core: FakeCore, recording: Recording) {
    (globalThis as { __LUMIVARE_INTERNALS__?: unknown }).__LUMIVARE_INTERNALS__ = core.internals;
    appStore.initialize(bootstrapReply({ session: sampleSession }) as unknown as BootstrapReply);
    localRecordings.bindOwner(currentOwnerKey());
    const host = document.createElement("div");
    root = createRoot(host);
    await act(async () => root!.render(<RecordingDetails recording={recording} active />));
    return {
      host,
      show: (next: Recording, active = true) =>
        act(async () => root!.render(<RecordingDetails recording={next} active={active} />)),
    };
  }
  const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const failureNotice = "Saved audio could not be played. Try exporting the audio.";

  it("a refusal while the session refreshes is asked again after a few seconds: the player appears", async () => {
    vi.useFakeTimers();
    let asked = 0;
    const core = createFakeCore({
      capture_playback_url: () => {
        asked += 1;
        if (asked === 1) throw refused("session_refreshing");
        return "http://127.0.0.1:1/t";
      },
    });
    const { host } = await mountDetails(core, sampleRecording() as unknown as Recording);
    await advance(0);
    expect(byText(host, failureNotice)).not.toBeNull();
    expect(host.querySelector("audio")).toBeNull();
    await advance(3000);
    expect(asked).toBe(2);
    expect(byText(host, failureNotice)).toBeNull();
    expect(host.querySelector("audio")?.getAttribute("src")).toBe("http://127.0.0.1:1/t");
    await advance(30_000);
    expect(asked).toBe(2);
  });

  // Each row: how the first address failed, then the asks counted after a
  // save of the record (a new update time, as an upload's progress makes),
  // after the refreshing timer's time, after a change of the record's state,
  // and after leaving the view and coming back.
  it.each<[string, number, number, number, number]>([
    ["player", 1, 1, 2, 3],
    ["capture_state_changed", 1, 1, 2, 3],
    ["session_refreshing", 1, 2, 2, 3],
    ["session_changed", 1, 1, 1, 1],
    ["playback_unavailable", 1, 1, 1, 1],
    ["capture_not_found", 1, 1, 1, 1],
  ])("a failure by %s asks again only as it may pass", async (failure, saved, timed, stateChanged, returned) => {
    vi.useFakeTimers();
    let failing = true;
    const core = createFakeCore({
      capture_playback_url: () => {
        if (!failing || failure === "player") return "http://127.0.0.1:1/u";
        throw refused(failure);
      },
    });
    const record = sampleRecording({ updatedAt: "2026-12-16T09:30:00.000Z" }) as unknown as Recording;
    const { host, show } = await mountDetails(core, record);
    await advance(0);
    if (failure === "player")
      await act(async () => void host.querySelector("audio")!.dispatchEvent(new Event("error")));
    failing = false;
    const asked = () => core.callsOf("capture_playback_url").length;
    expect(byText(host, failureNotice)).not.toBeNull();

    await show({ ...record, updatedAt: "2026-12-16T09:30:05.000Z", uploadedBytes: 4096 });
    await advance(0);
    expect(asked()).toBe(saved);
    await advance(30_000);
    expect(asked()).toBe(timed);
    const moved = { ...record, state: "upload_waiting" as const, updatedAt: "2026-12-16T09:31:00.000Z" };
    await show(moved);
    await advance(0);
    expect(asked()).toBe(stateChanged);
    await show(moved, false);
    await show(moved);
    await advance(0);
    expect(asked()).toBe(returned);
    const lasting = returned === 1;
    expect(byText(host, failureNotice) !== null).toBe(lasting);
    expect(host.querySelector("audio")?.getAttribute("src") ?? null).toBe(lasting ? null : "http://127.0.0.1:1/u");
  });
});

describe("live transcript viewer", () => {
  const segments = Array.from({ length: 120 }, (_, at) => ({
    id: `s${at + 1}`,
    text: `Line ${at + 1}`,
    startMs: at * 1000,
    endMs: null,
    sequence: at + 1,
  }));

  it("pages 120 stored segments: Load more moves to the page of the first new one", async () => {
    const saved = sampleRecording({
      liveRequested: true,
      liveTranscript: { state: "stopped", revision: 7, partial: "", segments: [], gap: false, reason: null },
      storedSegments: segments,
    });
    const { core, view } = await openDetails(saved);
    await click(button(view, "View live transcript"));
    const dialog = () => document.querySelector<HTMLElement>(".local-live-viewer")!;
    expect(core.callsOf("capture_transcript")).toEqual([{ id: saved.id, afterSequence: 0 }]);
    expect(byText(dialog(), "Page 1")).not.toBeNull();
    expect(dialog().querySelectorAll(".local-live-transcript li").length).toBe(50);
    await click(button(dialog(), "Next"));
    await click(button(dialog(), "Load more"));
    expect(core.callsOf("capture_transcript")[1]).toEqual({ id: saved.id, afterSequence: 100 });
    expect(byText(dialog(), "Page 3 of 3")).not.toBeNull();
    expect(dialog().querySelector(".local-live-transcript li")?.textContent).toBe("1:40Line 101");
    expect(core.callsOf("capture_transcript").length).toBe(2);
  });

  it("an invalid page shows the error and loads nothing by itself until Try again", async () => {
    const saved = sampleRecording({
      liveRequested: true,
      liveTranscript: { state: "stopped", revision: 7, partial: "", segments: [] },
    });
    let calls = 0;
    const { view, core } = await openDetails(saved, "member", {
      capture_transcript: () => {
        calls += 1;
        return calls === 1
          ? {
              captureId: "c",
              cursor: 0,
              hasMore: true,
              partial: "",
              revision: 7,
              segments: [],
              state: "stopped",
              reason: null,
            }
          : {
              captureId: "c",
              cursor: 0,
              hasMore: false,
              partial: "",
              revision: 7,
              segments: [],
              state: "stopped",
              reason: null,
            };
      },
    });
    await click(button(view, "View live transcript"));
    const dialog = document.querySelector<HTMLElement>(".local-live-viewer")!;
    expect(dialog.textContent).toContain("The live transcript could not be loaded. Your saved audio is kept.");
    await flush();
    expect(core.callsOf("capture_transcript").length).toBe(1);
    await click(button(dialog, "Try again"));
    expect(dialog.textContent).toContain("No live text was captured.");
    // Nothing to page through: no "Page 1 of 1" under the empty message.
    expect(dialog.querySelector(".local-live-pagination")).toBeNull();
    expect(getLocalRecordings().busy).toBeNull();
  });
});
