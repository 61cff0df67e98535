import { describe, expect, it } from "vitest";

import { initialUpload, uploadReducer, type JobView, type UploadEvent, type UploadState } from "./uploadState";

const files = (...ids: string[]) => ids.map((id) => ({ id, name: `${id}.pdf`, mimeType: "application/pdf", size: 1 }));
const run = (events: UploadEvent[], from: UploadState = initialUpload) => events.reduce(uploadReducer, from);
const ids = (list: Array<{ id: string }>) => list.map((item) => item.id);

describe("the upload state", () => {
  it.each<[string, UploadEvent[], string[]]>([
    [
      "picks append by id and keep the first ten",
      [
        { type: "picked", files: files("a", "b", "c", "d", "e", "f", "g") },
        { type: "picked", files: files("b", "h", "i", "j", "k", "l") },
      ],
      ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"],
    ],
    [
      "a removed pick leaves the others in order",
      [
        { type: "picked", files: files("a", "b", "c") },
        { type: "pickRemoved", id: "b" },
      ],
      ["a", "c"],
    ],
    [
      "a start clears the picks",
      [
        { type: "picked", files: files("a") },
        { type: "started", jobs: [], success: "" },
      ],
      [],
    ],
  ])("%s", (_name, events, picked) => expect(ids(run(events).picked)).toEqual(picked));

  it("puts the started jobs first and keeps the earlier ones that are not among them", () => {
    const job = (id: string, state = "queued") => ({ id, state }) as unknown as JobView;
    const state = run([
      { type: "jobsLoaded", jobs: [job("old-1", "ready"), job("j2", "error"), job("old-2", "ready")] },
      { type: "started", jobs: [job("j1"), job("j2")], success: "started" },
    ]);
    expect(state.jobs.map((item) => [item.id, item.state])).toEqual([
      ["j1", "queued"],
      ["j2", "queued"],
      ["old-1", "ready"],
      ["old-2", "ready"],
    ]);
    expect(state.success).toBe("started");
  });

  it.each<[string, boolean, boolean]>([
    ["a settled choice closes the duplicate", true, false],
    ["a failed one keeps it open with its error", false, true],
  ])("%s", (_name, closes, open) => {
    const state = run([
      { type: "duplicateOpened", job: { id: "j1", state: "duplicate_confirmation_required" } as JobView },
      { type: "actionStarted" },
      ...(closes ? [] : [{ type: "failed", error: "x" } as const]),
      { type: "actionEnded", closesDialog: closes },
    ]);
    expect([state.duplicate !== null, state.busy]).toEqual([open, false]);
  });
});
