import { describe, expect, it } from "vitest";

import { detailsReducer, initialDetails, playbackInputs, type DetailsEvent, type DetailsState } from "./detailsState";
import type { Recording } from "./recording";

const opened = initialDetails({ id: "c1", title: "Standup", projectId: "" } as Recording);
const run = (events: DetailsEvent[], from: DetailsState = opened) => events.reduce(detailsReducer, from);

describe("saved recording state", () => {
  it("starts with the record's title and the workspace for a record without a project", () => {
    expect(opened).toMatchObject({ title: "Standup", project: "workspace" });
    expect(opened.playback).toMatchObject({ opening: true, url: null, failed: false });
  });

  const before = playbackInputs({ id: "c1", state: "saved_local" } as Recording);
  const after = playbackInputs({ id: "c1", state: "uploading" } as Recording);
  const refusal = (code: string): DetailsEvent => ({ type: "playbackRefused", code, inputs: before });
  const changed: DetailsEvent = { type: "recordChanged", inputs: after };
  it.each<[string, DetailsEvent[], number]>([
    [
      "a player that failed asks again once playback's inputs change",
      [{ type: "playerFailed", inputs: before }, changed],
      1,
    ],
    [
      "not for the inputs it failed with",
      [
        { type: "playerFailed", inputs: before },
        { type: "recordChanged", inputs: before },
      ],
      0,
    ],
    [
      "a refusal met while the record was open asks again with its state",
      [refusal("capture_state_changed"), changed],
      1,
    ],
    ["a refusal that passes by itself waits for the timer", [refusal("session_refreshing"), changed], 0],
    ["and is asked again by it", [refusal("session_refreshing"), { type: "playbackAgain" }], 1],
    [
      "a lasting refusal is asked again by nothing",
      [refusal("playback_unavailable"), changed, { type: "playbackAgain" }],
      0,
    ],
    ["nor is a changed account", [refusal("session_changed"), changed], 0],
    ["nor a change without a failure", [{ type: "playbackAnswered", url: "u" }, changed], 0],
    [
      "a failure answered afterwards is forgotten",
      [{ type: "playerFailed", inputs: before }, { type: "playbackAnswered", url: "u" }, changed],
      0,
    ],
  ])("playback: %s", (_name, events, asks) => {
    expect(run(events).playback.ask).toBe(asks);
  });

  it("playback's inputs are the state, the asset's format and the optimization, not the save time", () => {
    const saved = {
      id: "c1",
      state: "saved_local",
      updatedAt: "v1",
      asset: { format: "wav" },
      compression: { state: "encoding" },
    } as Recording;
    const inputs = playbackInputs(saved);
    expect(playbackInputs({ ...saved, updatedAt: "v2", title: "Renamed", uploadedBytes: 10 } as Recording)).toBe(
      inputs,
    );
    for (const change of [
      { state: "uploading" },
      { asset: { format: "ogg-opus" } },
      { compression: { state: "ready" } },
    ] as Partial<Recording>[])
      expect(playbackInputs({ ...saved, ...change } as Recording)).not.toBe(inputs);
  });

  it("a refusal keeps the address given before and shows the failure", () => {
    const refused = run([{ type: "playbackAnswered", url: "lumivare://c1" }, refusal("playback_unavailable")]);
    expect(refused.playback).toMatchObject({ url: "lumivare://c1", failed: true, opening: false, lasting: true });
  });

  it("a failed readiness check forgets the readiness; an answer clears the failure", () => {
    const failed = run([
      { type: "checkStarted" },
      { type: "checkAnswered", ready: false },
      { type: "checkStarted" },
      { type: "checkFailed" },
    ]);
    expect(failed).toMatchObject({ readiness: "unknown", checkFailed: true, checking: false });
    expect(run([{ type: "checkAnswered", ready: true }], failed)).toMatchObject({
      readiness: "ready",
      checkFailed: false,
    });
  });
});
