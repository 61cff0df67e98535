import { afterEach, describe, expect, it, vi } from "vitest";

import type { ShellInternals } from "../bridge";
import { apiRequest, invoke } from "./client";

type Holder = { __LUMIVARE_INTERNALS__?: ShellInternals };

function fakeShell() {
  const shell = {
    invoke: vi.fn<ShellInternals["invoke"]>(() => Promise.resolve(null)),
    listen: vi.fn<ShellInternals["listen"]>(() => Promise.resolve(1)),
    unlisten: vi.fn<ShellInternals["unlisten"]>(() => Promise.resolve(null)),
  };
  (globalThis as Holder).__LUMIVARE_INTERNALS__ = shell;
  return shell;
}

afterEach(() => {
  delete (globalThis as Holder).__LUMIVARE_INTERNALS__;
});

describe("the typed client", () => {
  it("sends the arguments as given, and an empty object when there are none", async () => {
    const shell = fakeShell();
    await invoke("capture_marker", { id: "r1", label: "Intro" });
    await invoke("desktop_quit");
    expect(shell.invoke.mock.calls).toEqual([
      ["capture_marker", { id: "r1", label: "Intro" }],
      ["desktop_quit", {}],
    ]);
  });

  it("sends a service request as api_request with its kind and payload", async () => {
    const shell = fakeShell();
    await apiRequest("recording", { id: "r1" });
    await apiRequest("meeting_capabilities");
    expect(shell.invoke.mock.calls).toEqual([
      ["api_request", { operation: "recording", payload: { id: "r1" } }],
      ["api_request", { operation: "meeting_capabilities", payload: {} }],
    ]);
  });
});

// The page's type check (part of the build) refuses each call below; each
// expected error fails that check should one of them ever be accepted. The
// calls are never made: at run time the client hands any call to the shell
// as it is, and the untyped bridge's tests cover what comes back.
// eslint-disable-next-line @typescript-eslint/no-unused-vars
function refusedByTheTypeCheck() {
  // @ts-expect-error: not a command of the core
  void invoke("capture_Start", { request: { authorizationConfirmed: true } });
  // @ts-expect-error: not a command of the core
  void invoke("desktop_open_settings");
  // @ts-expect-error: the command takes a recording id
  void invoke("capture_stop");
  // @ts-expect-error: "label" is text
  void invoke("capture_marker", { id: "r1", label: 3 });
  // @ts-expect-error: a command without arguments takes none
  void invoke("desktop_hide", { now: true });
  // @ts-expect-error: not a request kind the core routes
  void apiRequest("workspace", { id: "w1" });
  // @ts-expect-error: an item request needs its id
  void apiRequest("recording");
}
