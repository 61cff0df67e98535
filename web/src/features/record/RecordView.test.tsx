import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { appStore } from "../../shared/store";
import {
  bootstrapReply,
  commandError,
  defaultScript,
  recordingScript,
  sampleRecording,
  sampleSession,
  type FakeRecordingOptions,
} from "../../testing/fakeCore";
import { accessibleDescription, accessibleName } from "../../testing/accessibleName";
import { byLabel, byText, click, emit, flush, notices, startPage, submit, type, unmount } from "../../testing/render";
import { RecordAudioButton } from "./RecordAudioButton";
import { SavedRecordings } from "./SavedRecordings";
import { getLocalRecordings, localRecordings, resetLocalRecordingsForTests } from "./localRecordings";

afterEach(() => {
  unmount();
  resetLocalRecordingsForTests();
});

async function openRecord(
  recordings: Array<Record<string, unknown>> = [],
  session: Record<string, unknown> = sampleSession,
  extra = {},
  options: FakeRecordingOptions = {},
) {
  resetLocalRecordingsForTests();
  const fake = recordingScript(recordings, options);
  const started = await startPage({ ...defaultScript(bootstrapReply({ session })), ...fake.handlers, ...extra });
  await act(async () => appStore.setView("record"));
  await flush();
  const view = started.page.querySelector<HTMLElement>(".local-record-view")!;
  return { ...started, fake, view };
}

const button = (root: ParentNode, text: string) => byText(root, text, "button") as HTMLButtonElement | null;

describe("record view", () => {
  it("starts, marks, pauses, resumes and stops a recording, landing in its details", async () => {
    const { core, view, page } = await openRecord();
    await type(view.querySelector("#local-record-title"), "   ");
    await click(button(view, "Start recording"));
    expect(core.callsOf("capture_start")).toEqual([
      { request: { authorizationConfirmed: true, liveTranscript: false } },
    ]);
    expect(view.querySelector("h1")?.textContent).toBe("Recording audio");
    expect(view.classList.contains("is-live-capture")).toBe(true);

    await type(view.querySelector("#local-record-marker"), "  ");
    await submit(view.querySelector(".local-record-marker"));
    await type(view.querySelector("#local-record-marker"), " Decision ");
    await submit(view.querySelector(".local-record-marker"));
    const id = getLocalRecordings().active!.id;
    expect(core.callsOf("capture_marker")).toEqual([{ id }, { id, label: "Decision" }]);
    expect(view.querySelector<HTMLInputElement>("#local-record-marker")!.value).toBe("");
    expect(byText(view, "Saved markers: 2")).not.toBeNull();

    await click(button(view, "Pause"));
    expect(view.querySelector("h1")?.textContent).toBe("Recording paused");
    expect(view.querySelector<HTMLMeterElement>(".local-record-level")!.value).toBe(0);
    await click(button(view, "Resume"));
    await click(button(view, "Stop and save"));
    expect(view.querySelector("h1")?.textContent).toBe("Your recording");
    expect(view.querySelector(".local-record-review")).not.toBeNull();
    expect(button(view, "Upload now")).not.toBeNull();
    // The strip leads back to a running recording only: none now.
    expect(page.querySelector(".local-record-strip")).toBeNull();
  });

  it("offers a microphone listed as default once and sends the chosen one with the trimmed title", async () => {
    const { core, view } = await openRecord();
    await click(view.querySelector("#local-record-device"));
    const options = Array.from(document.querySelectorAll('[role="option"]'), (option) => option.textContent);
    expect(options).toEqual(["System default microphone", "USB microphone"]);
    await click(byText(document.body, "USB microphone", '[role="option"]'));
    await type(view.querySelector("#local-record-title"), "  Standup  ");
    await click(view.querySelector("#local-record-live-transcript"));
    await click(button(view, "Start recording"));
    expect(core.callsOf("capture_start")).toEqual([
      { request: { authorizationConfirmed: true, liveTranscript: true, title: "Standup", deviceId: "alsa:hw:1,0" } },
    ]);
  });

  it("keeps the form and shows the table's text when starting fails; a failed device list leaves the default", async () => {
    const { view } = await openRecord([], sampleSession, {
      capture_start: () => {
        throw commandError("microphone_permission_denied", "denied");
      },
      capture_devices: () => {
        throw commandError("microphone_unavailable", "no");
      },
    });
    expect(byText(view, "try again", "button")).not.toBeNull();
    await type(view.querySelector("#local-record-title"), "Kept");
    await click(button(view, "Start recording"));
    expect(notices(view)).toEqual([
      "Microphone access was denied. Allow Lumivare in your system microphone settings, then try again.",
    ]);
    expect(view.querySelector<HTMLInputElement>("#local-record-title")!.value).toBe("Kept");
    expect(getLocalRecordings().selectedId).toBeNull();
  });

  it("disables the markers at 200 and lists an interrupted recording with resume and stop", async () => {
    const markers = Array.from({ length: 200 }, (_, at) => ({
      id: `m${at}`,
      atMs: at * 1000,
      label: null,
      synced: false,
    }));
    const interrupted = sampleRecording({ state: "interrupted", title: "Cut short", markers });
    const { view } = await openRecord([interrupted]);
    expect(getLocalRecordings().active).toBeNull();
    await click(byText(view, "Cut short")!.closest("button"));
    expect(view.querySelector("h1")?.textContent).toBe("Recording interrupted");
    expect(button(view, "Resume")!.disabled).toBe(false);
    expect(button(view, "Stop and save")!.disabled).toBe(false);
    expect(view.querySelector<HTMLInputElement>("#local-record-marker")!.disabled).toBe(true);
    expect(byText(view, "The 200-marker limit has been reached.")).not.toBeNull();
  });

  it("shows four saved recordings, then eight more per press", async () => {
    const saved = Array.from({ length: 14 }, (_, at) => sampleRecording({ title: `Note ${at + 1}` }));
    const { view } = await openRecord(saved);
    const rows = () => view.querySelectorAll(".local-record-saved-row").length;
    expect(rows()).toBe(4);
    await click(button(view, "Show more recordings"));
    expect(rows()).toBe(12);
    await click(button(view, "Show more recordings"));
    expect(rows()).toBe(14);
    expect(button(view, "Show more recordings")).toBeNull();
  });

  it("resets for another account and drops the reply still on its way", async () => {
    const first = sampleRecording({ title: "First account" });
    const { core, view, page } = await openRecord([first]);
    expect(byText(view, "First account")).not.toBeNull();
    const answers: Array<(reply: unknown) => void> = [];
    core.on("capture_status", () => new Promise((resolve) => answers.push(resolve)));
    await act(async () => void localRecordings.refresh());
    await emit(core, "desktop:session", { session: { ...sampleSession, accountId: "acct-2" } });
    await act(async () => appStore.setView("record"));
    const fresh = page.querySelector<HTMLElement>(".local-record-view")!;
    expect(byText(fresh, "Checking saved audio…")).not.toBeNull();
    await act(async () => answers[0]!({ active: null, captures: [first] }));
    await flush();
    expect(getLocalRecordings().captures).toEqual([]);
  });
});

describe("the parts other screens place", () => {
  it.each([
    ["member", true, true, null],
    ["viewer", true, false, "A member role is required to record audio."],
    ["owner", false, false, "Audio recording is unavailable on this device."],
  ])("Record audio for a %s with local capture %s: enabled %s", async (role, capability, enabled, tooltip) => {
    const reply = bootstrapReply({ session: { ...sampleSession, role } });
    (reply.capabilities as Record<string, unknown>).localCapture = capability;
    const { page } = await startPage({ ...defaultScript(reply), ...recordingScript().handlers });
    const host = page.querySelector<HTMLElement>('[data-view="activity"]')!;
    const { createRoot } = await import("react-dom/client");
    const root = createRoot(host);
    await act(async () => root.render(<RecordAudioButton />));
    const record = host.querySelector<HTMLButtonElement>(".record-audio-button")!;
    expect(record.disabled).toBe(!enabled);
    expect(record.getAttribute("title")).toBe(tooltip);
    act(() => root.unmount());
  });

  it("the strip, the badge and the compact row follow the running recording; the quit notice hides once it stops", async () => {
    const running = sampleRecording({ state: "paused", title: "Board meeting", durationMs: 65_000 });
    const { core, page, fake } = await openRecord([running]);
    await act(async () => appStore.setView("upload"));
    const strip = page.querySelector<HTMLElement>(".local-record-strip")!;
    expect(accessibleName(strip)).toBe("Recording paused View paused audio recording");
    expect(strip.querySelector(".local-record-strip-time")?.textContent).toBe("1:05");
    const tab = page.querySelector<HTMLElement>(".primary-tabs button")!;
    expect(accessibleName(tab)).toBe("Activity Ongoing meetings: 1");
    // The clock runs in the strip's text, out of its name, which stays.
    fake.recordings[0]!.durationMs = 68_000;
    await act(async () => void (await localRecordings.refresh()));
    await flush();
    expect(strip.isConnected).toBe(true);
    expect([accessibleName(strip), accessibleDescription(strip), strip.getAttribute("aria-label")]).toEqual([
      "Recording paused View paused audio recording",
      "",
      null,
    ]);
    expect(strip.querySelector(".local-record-strip-time")?.textContent).toBe("1:08");
    // A change of its name makes it a new element, read afresh, and the focus stays on it.
    strip.focus();
    fake.recordings[0]!.state = "recording";
    await act(async () => void (await localRecordings.refresh()));
    await flush();
    const resumed = page.querySelector<HTMLElement>(".local-record-strip")!;
    expect([resumed === strip, accessibleName(resumed), document.activeElement === resumed]).toEqual([
      false,
      "Recording audio View active audio recording",
      true,
    ]);
    fake.recordings[0]!.state = "paused";
    await act(async () => void (await localRecordings.refresh()));
    await flush();
    await click(page.querySelector('[aria-label="Collapse companion"]'));
    await emit(core, "desktop:quit-blocked", { reason: "capture_active" });
    const quitText = "Stop and save your recording before quitting. You can hide the companion while recording.";
    expect(notices(page)).toContain(quitText);
    expect(page.querySelector(".compact-copy strong")?.textContent).toBe("Companion needs attention");

    fake.recordings[0]!.state = "saved_local";
    await act(async () => void (await localRecordings.refresh()));
    await flush();
    expect(notices(page)).not.toContain(quitText);
    expect(page.querySelector(".compact-copy strong")?.textContent).toBe("Ready when you are");
    expect(page.querySelector(".tab-live-badge")).toBeNull();

    fake.recordings.unshift(sampleRecording({ state: "recording", title: "Follow-up" }));
    await act(async () => void (await localRecordings.refresh()));
    await flush();
    expect(page.querySelector(".compact-copy strong")?.textContent).toBe("Follow-up");
    expect(page.querySelector(".compact-copy .small")?.textContent).toBe("Recording audio");
    expect(byLabel(page, "Show local recording")).not.toBeNull();
  });

  it("the saved list opens a recording in the record view", async () => {
    const saved = sampleRecording({ title: "Retro" });
    const { page } = await openRecord([saved]);
    await act(async () => appStore.setView("activity"));
    const host = page.querySelector<HTMLElement>('[data-view="activity"]')!;
    const { createRoot } = await import("react-dom/client");
    const root = createRoot(host);
    await act(async () => root.render(<SavedRecordings />));
    await click(byText(host, "Retro")!.closest("button"));
    expect(page.querySelector<HTMLElement>('[data-view="record"]')!.hidden).toBe(false);
    expect(page.querySelector(".local-record-review")).not.toBeNull();
    act(() => root.unmount());
  });
});

describe("live transcript panel", () => {
  const overlay = (overrides: Record<string, unknown> = {}) => ({
    state: "listening",
    revision: 3,
    partial: "",
    segments: [],
    gap: false,
    reason: null,
    ...overrides,
  });

  it("shows no panel for a recording that asked for none", async () => {
    const { view } = await openRecord([sampleRecording({ state: "recording", liveRequested: false })]);
    expect(view.querySelector(".local-live-panel")).toBeNull();
    expect(byText(view, "View transcript", "button")).toBeNull();
  });

  it("shows the last three lines and retries an unavailable session through the store", async () => {
    const running = sampleRecording({
      state: "recording",
      liveRequested: true,
      liveTranscript: overlay({
        state: "unavailable",
        segments: ["a", "b", "c", "d"].map((id) => ({ id, text: `<i>${id}</i>` })),
      }),
    });
    // The frame polls every 500 ms while a recording runs, and the fake
    // core moves a connecting session on to listening at each poll: frozen,
    // a poll that lands after the retry answers what the retry left.
    const { core, view } = await openRecord([running], sampleSession, {}, { frozen: true });
    const lines = Array.from(view.querySelectorAll(".local-live-excerpts li"), (line) => line.textContent);
    expect(lines).toEqual(["<i>b</i>", "<i>c</i>", "<i>d</i>"]);
    expect(byText(view, "Live transcription is unavailable. Your local audio is kept.")).not.toBeNull();
    await click(button(view, "Retry live transcript"));
    expect(core.callsOf("capture_retry_live")).toEqual([{ id: running.id }]);
    expect(getLocalRecordings().active?.liveTranscript?.state).toBe("connecting");
  });

  it("the viewer pulls new final segments when the overlay's revision grows", async () => {
    const running = sampleRecording({
      state: "recording",
      liveRequested: true,
      liveTranscript: overlay({ revision: 3 }),
      storedSegments: [],
    });
    const { core, view, fake } = await openRecord([running]);
    await click(button(view, "View transcript"));
    expect(core.callsOf("capture_transcript").length).toBe(1);
    const record = fake.recordings[0]!;
    record.storedSegments = [{ id: "s1", text: "Hello there", startMs: 1500, endMs: 2500, sequence: 1 }];
    (record.liveTranscript as Record<string, unknown>).revision = 4;
    await act(async () => void (await localRecordings.refresh()));
    await flush();
    expect(core.callsOf("capture_transcript").at(-1)).toEqual({ id: running.id, afterSequence: 0 });
    expect(document.querySelector(".local-live-transcript li")?.textContent).toBe("0:01Hello there");
    await act(async () => appStore.setView("activity"));
    expect(document.querySelector(".local-live-viewer")).toBeNull();
  });
});
