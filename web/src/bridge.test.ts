import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { BRIDGE_UNAVAILABLE, invoke, isCommandError, listen, rejectionText, type ShellInternals } from "./bridge";

type Holder = { __LUMIVARE_INTERNALS__?: ShellInternals };

function fakeShell(overrides: Partial<ShellInternals> = {}) {
  const shell = {
    invoke: vi.fn<ShellInternals["invoke"]>(() => Promise.resolve(null)),
    listen: vi.fn<ShellInternals["listen"]>(() => Promise.resolve(7)),
    unlisten: vi.fn<ShellInternals["unlisten"]>(() => Promise.resolve(null)),
    ...overrides,
  };
  (globalThis as Holder).__LUMIVARE_INTERNALS__ = shell;
  return shell;
}

describe("invoke", () => {
  afterEach(() => {
    delete (globalThis as Holder).__LUMIVARE_INTERNALS__;
  });

  it("passes the name and arguments and resolves with the result", async () => {
    const shell = fakeShell({ invoke: vi.fn(() => Promise.resolve({ status: "ok" })) });
    await expect(invoke("capture_status", { captureId: "a" })).resolves.toEqual({ status: "ok" });
    expect(shell.invoke).toHaveBeenCalledWith("capture_status", { captureId: "a" });
  });

  it("sends an empty argument object when none is given", async () => {
    const shell = fakeShell();
    await invoke("desktop_quit");
    expect(shell.invoke).toHaveBeenCalledWith("desktop_quit", {});
  });

  it.each([
    ["a command error object", { code: "signed_out", message: "Sign in to continue.", status: null }],
    ["the shell's text", "Command nope not found"],
  ])("rejects with %s unchanged", async (_label, rejection) => {
    fakeShell({ invoke: vi.fn(() => Promise.reject(rejection)) });
    await expect(invoke("nope")).rejects.toEqual(rejection);
  });

  it("rejects when the page runs outside the desktop program", async () => {
    await expect(invoke("desktop_quit")).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe("listen", () => {
  beforeEach(() => {
    delete (globalThis as Holder).__LUMIVARE_INTERNALS__;
  });

  it("registers the handler and ends the subscription once", async () => {
    const shell = fakeShell();
    const handler = vi.fn();
    const stop = await listen("desktop:navigate", handler);
    expect(shell.listen).toHaveBeenCalledWith("desktop:navigate", handler);
    await stop();
    await stop();
    expect(shell.unlisten).toHaveBeenCalledTimes(1);
    expect(shell.unlisten).toHaveBeenCalledWith("desktop:navigate", 7);
  });

  it("hands delivered events to the handler", async () => {
    let deliver: ((event: { event: string; id: number; payload: unknown }) => void) | undefined;
    fakeShell({
      listen: vi.fn((_event: string, handler) => {
        deliver = handler;
        return Promise.resolve(3);
      }),
    });
    const seen: unknown[] = [];
    await listen<{ view: string }>("desktop:navigate", (event) => seen.push(event.payload));
    deliver?.({ event: "desktop:navigate", id: 3, payload: { view: "about" } });
    expect(seen).toEqual([{ view: "about" }]);
  });

  it("fails when the shell refuses the subscription", async () => {
    fakeShell({ listen: vi.fn(() => Promise.reject("Command plugin:event|listen not allowed by ACL")) });
    await expect(listen("desktop:session", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
  });

  it("fails outside the desktop program", async () => {
    await expect(listen("desktop:session", () => {})).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe("rejectionText", () => {
  it.each([
    [{ code: "signed_out", message: "Sign in to continue.", status: null }, "Sign in to continue."],
    [{ code: "x", message: "With status.", status: 503, details: { a: 1 } }, "With status."],
    ["Command nope not found", "Command nope not found"],
    [new Error("broken"), "broken"],
    [{ code: "x", message: "No status member." }, "[object Object]"],
    [42, "42"],
  ])("reads %j as %j", (rejection, text) => {
    expect(rejectionText(rejection)).toBe(text);
  });

  it("recognises command errors only with code, message and status", () => {
    expect(isCommandError({ code: "a", message: "b", status: null })).toBe(true);
    expect(isCommandError({ code: "a", message: "b", status: "500" })).toBe(false);
    expect(isCommandError(null)).toBe(false);
  });
});
