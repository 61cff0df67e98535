import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { appStore, getAppState } from "../../shared/store";
import {
  bootstrapReply,
  commandError,
  defaultScript,
  deferred,
  sampleSession,
  serviceScript,
  type FakeHandler,
} from "../../testing/fakeCore";
import { accessibleName } from "../../testing/accessibleName";
import { byLabel, byText, click, flush, notices, setVisibility, startPage, type, unmount } from "../../testing/render";

// The view polls on a timer: the clock moves only when a test moves it, so
// that a slow run cannot slip an extra load in between two steps.
beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  unmount();
  vi.useRealTimers();
  setVisibility("visible");
});

const recording = {
  id: "m-1",
  state: "recording",
  title: "Roadmap review",
  platform: "zoom",
  dispatchedAt: "2024-05-01T10:00:00Z",
};
const waiting = { id: "m-2", state: "waiting_for_host", title: "Design critique", platform: "meet" };
const ready = { id: "m-3", state: "ready", title: "Interview", platform: "teams", recordingId: "r-3" };
const platforms = () => ({ platforms: [{ enabled: true }] });

function openActivity(
  operations: Record<string, FakeHandler>,
  role = "member",
  extra: Record<string, FakeHandler> = {},
) {
  return startPage({
    ...defaultScript(bootstrapReply({ session: { ...sampleSession, role } })),
    api_request: serviceScript({ meeting_capabilities: platforms, ...operations }),
    ...extra,
  });
}

const operations = (core: { callsOf(command: string): Array<Record<string, unknown>> }) =>
  core.callsOf("api_request").map((call) => call.operation);

describe("Activity", () => {
  it("feeds the tab badge, the strip on other views and the compact line", async () => {
    const { page } = await openActivity({ meeting_sessions: () => ({ sessions: [recording, waiting, ready] }) });
    const tab = page.querySelector<HTMLElement>(".primary-tabs button")!;
    expect(accessibleName(tab)).toBe("Activity Ongoing meetings: 2");
    expect(page.querySelectorAll(".meeting-card")).toHaveLength(2);
    expect(page.querySelector(".ongoing-strip")).toBeNull();
    await act(async () => appStore.setView("upload"));
    // Named with what it shows, in the order shown, then its label.
    const strip = page.querySelector<HTMLButtonElement>(".ongoing-strip")!;
    expect(accessibleName(strip)).toBe("Roadmap review Recording +1 View ongoing activity: Roadmap review");
    expect(strip.querySelector(".strip-state")?.textContent).toBe("Recording");
    expect(strip.querySelector(".strip-more")?.textContent).toBe("+1");
    await click(strip);
    expect(getAppState().view).toBe("activity");
    await click(byLabel(page, "Collapse companion"));
    expect(page.querySelector(".compact-copy strong")?.textContent).toBe("Roadmap review");
    expect(page.querySelector(".compact-copy .small")?.textContent).toBe("Recording");
    expect(page.querySelector(".compact-activity .status-dot.idle")).toBeNull();
  });

  it.each(["en-US", "ar-SA"])(
    "the tab and the strip take their names from what they show, so the names follow it (%s)",
    async (locale) => {
      const { page } = await openActivity({ meeting_sessions: () => ({ sessions: [recording] }) }, "member", {
        desktop_bootstrap: () =>
          bootstrapReply({
            session: sampleSession,
            preferences: { ...(bootstrapReply().preferences as object), locale },
          }),
      });
      await act(async () => appStore.setView("upload"));
      const tab = page.querySelector<HTMLElement>(".primary-tabs button")!;
      const strip = page.querySelector<HTMLElement>(".ongoing-strip")!;
      // A name written into aria-label is not followed by WebKit's screen
      // reader interface when it changes; the text is.
      expect([tab, tab.querySelector(".tab-live-badge")!, strip].map((e) => e.getAttribute("aria-label"))).toEqual([
        null,
        null,
        null,
      ]);
      const before = [accessibleName(tab), accessibleName(strip)];
      tab.focus();
      await act(async () => appStore.setMeetings([recording, waiting, { ...waiting, id: "m-4" }]));
      // Both are new elements, read afresh; the focus stays on the tab.
      const newTab = page.querySelector<HTMLElement>(".primary-tabs button")!;
      const newStrip = page.querySelector<HTMLElement>(".ongoing-strip")!;
      expect([newTab === tab, newStrip === strip, document.activeElement === newTab]).toEqual([false, false, true]);
      const shown = [".strip-title", ".strip-state", ".strip-more"].map(
        (piece) => newStrip.querySelector(piece)!.textContent,
      );
      expect(shown.join(" ")).toBe(`Roadmap review ${newStrip.querySelector(".strip-state")!.textContent} +2`);
      // Every locale: the name begins with the visible pieces in the order shown.
      expect(accessibleName(newStrip).startsWith(`${shown.join(" ")} `)).toBe(true);
      expect(accessibleName(newStrip)).not.toBe(before[1]);
      expect(accessibleName(newTab)).not.toBe(before[0]);
    },
  );

  it("notices it showed before are not said again when the view is shown again", async () => {
    const { page } = await openActivity({
      meeting_sessions: () => {
        throw commandError("network_error", "offline");
      },
      meeting_capabilities: () => ({ platforms: [{ enabled: false }] }),
    });
    const status = () => byText(page, "Meeting assistants are currently unavailable.", ".notice")!;
    const failure = () => page.querySelector<HTMLElement>(".notice-error")!;
    const read = () =>
      [status(), failure()].map((notice) => [notice.getAttribute("role"), notice.getAttribute("aria-live")]);
    expect(read()).toEqual([
      ["status", null],
      ["alert", null],
    ]);
    await act(async () => appStore.setView("upload"));
    await act(async () => appStore.setView("activity"));
    // Back in the tree, neither is a live addition nor an alert again.
    expect(read()).toEqual([
      ["status", "off"],
      ["status", "off"],
    ]);
    // The user's next act lets them speak again, as they were.
    await act(
      async () =>
        void page.querySelector(".title-action-row button")!.dispatchEvent(new Event("pointerdown", { bubbles: true })),
    );
    expect(read()).toEqual([
      ["status", null],
      ["alert", null],
    ]);
  });

  it("drops a load that was overtaken or belongs to another sign-in", async () => {
    const replies: Array<ReturnType<typeof deferred>> = [];
    const { page } = await openActivity({
      meeting_sessions: () => {
        const reply = deferred();
        replies.push(reply);
        return reply.promise;
      },
    });
    // Switching tabs loads at once, overtaking the first load.
    await click(byText(page, "Upcoming", ".segmented button"));
    expect(replies).toHaveLength(2);
    replies[1]!.resolve({ sessions: [waiting] });
    await flush();
    replies[0]!.resolve({ sessions: [recording] });
    await flush();
    expect(getAppState().meetings).toEqual([waiting]);

    // Same account and user id, another e-mail: the view stays, its old load does not count.
    await click(page.querySelector(".segmented button:first-child"));
    await act(async () =>
      appStore.setSession({ ...sampleSession, user: { ...sampleSession.user, email: "other@example.com" } }),
    );
    replies[2]!.resolve({ sessions: [recording] });
    await flush();
    expect(getAppState().meetings).toEqual([]);
  });

  it("reads each list alone: a failed session list keeps the last one with a note", async () => {
    let fail = false;
    const { page } = await openActivity({
      meeting_sessions: () => {
        if (fail) throw commandError("network_error", "offline");
        return { sessions: [recording] };
      },
      upcoming_meetings: () => {
        throw commandError("network_error", "offline");
      },
    });
    expect(notices(page)).toEqual([]);
    fail = true;
    await click(byLabel(page, "Refresh activity"));
    expect(notices(page)).toEqual([
      "Lumivare could not connect. Check your connection and try again. Showing the last successful update.",
    ]);
    expect(page.querySelectorAll(".meeting-card")).toHaveLength(1);
  });

  it("a role that may not capture never reads the platforms and cannot send", async () => {
    const { core, page } = await openActivity({}, "viewer");
    expect(operations(core)).toEqual(["meeting_sessions", "upcoming_meetings"]);
    expect(notices(page)).toContain(
      "Your role can review and ask questions. A member role is required to capture meetings.",
    );
    expect((byText(page, "Send assistant", "button") as HTMLButtonElement).disabled).toBe(true);
  });

  it("refuses an http link and sends a typed https link as given", async () => {
    const { core, page } = await openActivity({
      meeting_dispatch: () => ({ sessionId: "m-9", state: "queued" }),
      meeting_session: (payload) => ({ session: { id: payload.id, state: "queued", title: "Standup" }, events: [] }),
    });
    await click(byText(page, "Send assistant", ".capture-quick-actions button"));
    await type(page.querySelector("#meeting-url"), "http://meet.example.com/abc");
    await click(page.querySelector(".check-row input"));
    await click(byText(page, "Send assistant", ".dispatch-form button"));
    expect(notices(page)).toContain("Enter a valid HTTPS meeting link.");
    expect(operations(core)).not.toContain("meeting_dispatch");

    await type(page.querySelector("#meeting-url"), "  https://meet.example.com/abc  ");
    await type(page.querySelector("#capture-title"), " Standup ");
    await click(byText(page, "Send assistant", ".dispatch-form button"));
    const sent = core.callsOf("api_request").filter((call) => call.operation === "meeting_dispatch");
    expect(sent.map((call) => call.payload)).toEqual([
      { meetingUrl: "https://meet.example.com/abc", title: "Standup", transcribe: true, authorizationConfirmed: true },
    ]);
    expect(page.querySelector(".dispatch-form")).toBeNull();
    expect(page.querySelector(".dialog-heading h2")?.textContent).toBe("Standup");
    expect(operations(core)).toContain("meeting_session");
  });

  it("stops the open meeting once, however fast the button is pressed", async () => {
    const stop = deferred();
    let stopped = false;
    const current = () => (stopped ? { ...recording, reason: "user_stop_pending" } : recording);
    const { core, page } = await openActivity({
      meeting_sessions: () => ({ sessions: [current()] }),
      meeting_session: () => ({ session: current(), events: [] }),
      meeting_stop: () => stop.promise,
    });
    await click(page.querySelector(".meeting-card"));
    await click(byText(page, "Stop assistant", ".meeting-detail button"));
    const confirm = byText(page, "Stop assistant", ".stop-confirm button")!;
    await act(async () => {
      confirm.click();
      confirm.click();
    });
    stopped = true;
    stop.resolve({ stopRequested: true });
    await flush();
    expect(core.callsOf("api_request").filter((call) => call.operation === "meeting_stop")).toEqual([
      { operation: "meeting_stop", payload: { id: "m-1" } },
    ]);
    expect(notices(page)).toContain(
      "Stop requested. The assistant may continue recording until the provider confirms it has stopped.",
    );
    const pending = byText(page, "Stopping assistant…", "button") as HTMLButtonElement;
    expect(pending.disabled).toBe(true);
    expect(page.querySelector(".meeting-detail .status-badge")?.textContent).toContain("Stopping");
  });

  it("a ready meeting shows its recording's duration and opens it on the web only through the core", async () => {
    const { core, page } = await openActivity({
      meeting_sessions: () => ({ sessions: [ready] }),
      meeting_session: () => ({ session: ready, events: [] }),
      recording: () => ({ duration_ms: 3_725_000 }),
    });
    await click(page.querySelector(".recent-item"));
    expect(page.querySelector(".meeting-detail .status-badge")?.textContent).toBe("Ready · Recording duration 1:02:05");
    await click(byText(page, "Open in Lumivare", "button"));
    expect(core.callsOf("desktop_open_web")).toEqual([{ path: "/recordings/r-3" }]);
    await click(byText(page, "Ask this recording", "button"));
    expect(getAppState().askTarget).toMatchObject({ kind: "recording", id: "r-3", title: "Interview" });
    expect(getAppState().view).toBe("ask");
  });

  it("polls every 15 s while visible, not while hidden, and closes the detail when the view is left", async () => {
    vi.useFakeTimers();
    const { core, page } = await openActivity({
      meeting_sessions: () => ({ sessions: [recording] }),
      meeting_session: () => ({ session: recording, events: [] }),
    });
    const count = (operation: string) => operations(core).filter((name) => name === operation).length;
    expect(count("meeting_sessions")).toBe(1);
    await click(page.querySelector(".meeting-card"));
    expect(count("meeting_session")).toBe(1);
    await act(async () => vi.advanceTimersByTime(15_000));
    await flush();
    expect(count("meeting_sessions")).toBe(2);
    expect(count("meeting_session")).toBe(2);

    await act(async () => setVisibility("hidden"));
    await act(async () => vi.advanceTimersByTime(45_000));
    await flush();
    expect(count("meeting_sessions")).toBe(2);
    await act(async () => setVisibility("visible"));
    await flush();
    expect(count("meeting_sessions")).toBe(3);

    // Other views keep the meeting loads; the detail ends.
    await act(async () => appStore.setView("upload"));
    await flush();
    expect(page.querySelector(".meeting-detail")).toBeNull();
    const detailReads = count("meeting_session");
    await act(async () => vi.advanceTimersByTime(15_000));
    await flush();
    expect(count("meeting_sessions")).toBe(4);
    expect(count("meeting_session")).toBe(detailReads);
  });

  it("renders the service's texts as text", async () => {
    const { page } = await openActivity({
      meeting_sessions: () => ({ sessions: [{ ...recording, title: "<img src=x onerror=alert(1)>" }] }),
    });
    expect(page.querySelector(".meeting-title")?.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(page.querySelector(".meeting-card img")).toBeNull();
  });
});
