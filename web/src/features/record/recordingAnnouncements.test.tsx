import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { translate } from "../../i18n/translate";
import { appStore } from "../../shared/store";
import { bootstrapReply, defaultScript, recordingScript, sampleSession } from "../../testing/fakeCore";
import { byText, click, flush, startPage, submit, type, unmount } from "../../testing/render";
import { localRecordings, resetLocalRecordingsForTests, type LocalRecordingsState } from "./localRecordings";
import type { Recording } from "./recording";
import { recordingAnnouncement } from "./recordingAnnouncements";

afterEach(() => {
  unmount();
  resetLocalRecordingsForTests();
});

const OWNER = "owner";

function state(active: Partial<Recording> | null, members: Partial<LocalRecordingsState> = {}): LocalRecordingsState {
  const running = active === null ? null : ({ id: "r1", state: "recording", markers: [], ...active } as Recording);
  return {
    ownerKey: OWNER,
    epoch: 1,
    revision: 0,
    active: running !== null && ["recording", "paused"].includes(running.state) ? running : null,
    captures: running === null ? [] : [running],
    selectedId: null,
    loaded: true,
    loading: false,
    busy: null,
    error: "",
    syncError: "",
    notice: "",
    ...members,
  };
}

const marker = { id: "m", atMs: 0, label: null, createdAt: "", synced: false };

describe("recording announcements", () => {
  // Each case: the store before and after one change, and what is said.
  const cases: Array<[string, LocalRecordingsState, LocalRecordingsState, string | null]> = [
    ["a recording appears, running", state(null), state({}), "Recording started"],
    ["a starting recording runs", state({ state: "starting" }), state({}), "Recording started"],
    ["it pauses", state({}), state({ state: "paused" }), "Recording paused"],
    ["it resumes", state({ state: "paused" }), state({}), "Recording audio"],
    ["an interrupted one resumes", state({ state: "interrupted" }), state({}), "Recording audio"],
    ["it is interrupted", state({}), state({ state: "interrupted" }), "Recording interrupted"],
    ["it gets a marker", state({}), state({ markers: [marker] }), "Saved markers: 1"],
    ["stopping begins", state({}), state({}, { busy: "stop" }), "Saving recording"],
    ["it is saved", state({}, { busy: "stop" }), state({ state: "saved_local" }), "Saved on this device"],
    ["a paused one is stopped", state({ state: "paused" }), state({ state: "saved_local" }), "Saved on this device"],
    // Nothing changed for the user.
    ["a poll moves the time and level", state({ durationMs: 1 }), state({ durationMs: 2, level: 0.5 }), null],
    ["a saved recording is listed again", state({ state: "saved_local" }), state({ state: "saved_local" }), null],
    ["a saved one starts uploading", state({ state: "saved_local" }), state({ state: "uploading" }), null],
    ["the stop's reply while still busy", state({}, { busy: "stop" }), state({}, { busy: "stop" }), null],
    ["the account's first listing", state(null, { loaded: false }), state({}), null],
    ["another account", state(null), { ...state({}), ownerKey: "other" }, null],
    ["the owner bound anew", state(null), { ...state({}), epoch: 2 }, null],
    ["signed out", state({}), { ...state(null), ownerKey: null }, null],
  ];
  it.each(cases)("%s", (_name, before, after, said) => {
    const announcement = recordingAnnouncement(before, after);
    expect(announcement && translate(announcement.key, announcement.values)).toBe(said);
  });
});

describe("the recording announcer", () => {
  it("is an empty polite region at first, and says each change once while the polls go on", async () => {
    resetLocalRecordingsForTests();
    const fake = recordingScript([]);
    const { page } = await startPage({
      ...defaultScript(bootstrapReply({ session: sampleSession })),
      ...fake.handlers,
    });
    const region = page.querySelector(".local-record-announcer");
    expect(region?.getAttribute("role")).toBe("status");
    expect(region?.textContent).toBe("");
    const said: string[] = [];
    new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) said.push(node.textContent ?? "");
    }).observe(region!, { childList: true, subtree: true, characterData: true });

    await act(async () => appStore.setView("record"));
    await flush();
    const view = page.querySelector<HTMLElement>(".local-record-view")!;
    const polls = async () => {
      for (let poll = 0; poll < 3; poll += 1) {
        await act(async () => localRecordings.refresh());
        await flush();
      }
    };
    const button = (text: string) => byText(view, text, "button");

    await click(button("Start recording"));
    await polls();
    await click(button("Pause"));
    await polls();
    await click(button("Resume"));
    await type(view.querySelector("#local-record-marker"), "Decision");
    await submit(view.querySelector(".local-record-marker"));
    await polls();
    await click(button("Stop and save"));
    await polls();
    expect(said).toEqual([
      "Recording started",
      "Recording paused",
      "Recording audio",
      "Saved markers: 1",
      "Saving recording",
      "Saved on this device",
    ]);
  });
});
