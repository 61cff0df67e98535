import { describe, expect, it } from "vitest";

import { detailsReducer, initialDetails, type DetailsEvent, type DetailsState } from "./detailsState";
import type { Recording } from "./recording";

const opened = initialDetails({ id: "c1", title: "Standup", projectId: "" } as Recording);
const run = (events: DetailsEvent[], from: DetailsState = opened) => events.reduce(detailsReducer, from);

describe("saved recording state", () => {
  it("starts with the record's title and the workspace for a record without a project", () => {
    expect(opened).toMatchObject({ title: "Standup", project: "workspace" });
    expect(opened.playback).toMatchObject({ opening: true, url: null, failed: false });
  });

  it.each<[string, DetailsEvent[], number]>([
    [
      "a record changed after a failure asks again",
      [
        { type: "playbackRefused", version: "v1" },
        { type: "recordChanged", version: "v2" },
      ],
      1,
    ],
    [
      "the record it failed with does not",
      [
        { type: "playbackRefused", version: "v1" },
        { type: "recordChanged", version: "v1" },
      ],
      0,
    ],
    [
      "nor a change without a failure",
      [
        { type: "playbackAnswered", url: "u" },
        { type: "recordChanged", version: "v2" },
      ],
      0,
    ],
    [
      "a failure answered afterwards is forgotten",
      [
        { type: "playbackRefused", version: "v1" },
        { type: "playbackAnswered", url: "u" },
        { type: "recordChanged", version: "v2" },
      ],
      0,
    ],
  ])("playback: %s", (_name, events, asks) => {
    expect(run(events).playback.ask).toBe(asks);
  });

  it("a refusal keeps the address given before and shows the failure", () => {
    const refused = run([
      { type: "playbackAnswered", url: "lumivare://c1" },
      { type: "playbackRefused", version: "v1" },
    ]);
    expect(refused.playback).toMatchObject({ url: "lumivare://c1", failed: true, opening: false, failedWith: "v1" });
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
