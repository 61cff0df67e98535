import { describe, expect, it } from "vitest";

import { activityReducer, initialActivity, type ActivityEvent, type ActivityState } from "./activityState";
import type { MeetingSession } from "./meetings";

const run = (events: ActivityEvent[], from: ActivityState = initialActivity) => events.reduce(activityReducer, from);
const ok = <T>(value: T) => ({ ok: true as const, value });
const failed = (error: string) => ({ ok: false as const, error });
const loaded = (sessions: MeetingSession[] | string, upcoming: string | null = null): ActivityEvent => ({
  type: "loaded",
  at: 1000,
  sessions: typeof sessions === "string" ? failed(sessions) : ok(sessions),
  upcoming: upcoming === null ? ok([]) : failed(upcoming),
  platforms: ok([]),
});

describe("activity state", () => {
  it.each<[string, MeetingSession[], string[]]>([
    ["an ongoing meeting keeps its accepted stop", [{ id: "m1", state: "recording" }], ["m1"]],
    ["a meeting that went on to processing drops it", [{ id: "m1", state: "processing" }], []],
    ["a meeting no longer listed drops it", [], []],
  ])("%s", (_name, sessions, kept) => {
    expect(run([{ type: "stopAccepted", id: "m1" }, loaded(sessions)]).stopAccepted).toEqual(kept);
  });

  it("a failed read keeps the last successful update; the upcoming list's failure shows only on its tab", () => {
    const first = run([loaded([])]);
    expect(run([loaded("offline")], first)).toMatchObject({ error: "offline", lastUpdate: 1000, loading: false });
    expect(run([loaded([], "no calendar")], first).error).toBe("");
    expect(run([{ type: "tabChosen", tab: "upcoming" }, loaded([], "no calendar")], first).error).toBe("no calendar");
  });

  it("a load refreshes the open detail's meeting and keeps its events and confirmation", () => {
    const open = run([
      { type: "detailOpened", meeting: { id: "m1", state: "joining" } },
      { type: "detailRead", meeting: { id: "m1", state: "joining" }, events: ["e"] },
      { type: "stopConfirming", confirm: true },
      loaded([{ id: "m1", state: "recording" }]),
    ]);
    expect(open.detail).toEqual({ meeting: { id: "m1", state: "recording" }, events: ["e"], confirmStop: true });
  });

  it("an accepted stop marks the open meeting pending, and opening the send dialog closes the detail", () => {
    const stopped = run([
      { type: "detailOpened", meeting: { id: "m1", state: "recording" } },
      { type: "stopAccepted", id: "m1" },
    ]);
    expect(stopped.detail?.meeting.reason).toBe("user_stop_pending");
    expect(run([{ type: "sendOpened", source: "link" }], stopped)).toMatchObject({
      detail: null,
      sending: { source: "link" },
    });
  });

  it("a detail read or a confirmation without an open detail changes nothing", () => {
    expect(
      run([
        { type: "detailRead", meeting: { id: "m1" }, events: [] },
        { type: "stopConfirming", confirm: true },
      ]),
    ).toBe(initialActivity);
  });
});
