import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { describe, expect, it, vi } from "vitest";

import { installPageBridge, type BridgeWindow, type PageBridgeSettings, type PageInternals } from "./install";
import { UNKNOWN_BASE, type ReplyPart } from "./replyParts";

// The replies in parts that the shell's composer is checked on too: each
// call's value text, the wire the composer sends for it and how many of
// its parts come from the base.
interface CaseCall {
  what?: string;
  command: string;
  value: string;
  wire: string;
}
interface Cases {
  scenarios: { what: string; flights: { calls: CaseCall[] }[] }[];
}
const cases = JSON.parse(
  readFileSync(
    path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../tests/shell/reply_parts_cases.json"),
    "utf8",
  ),
) as Cases;

interface Posted {
  text: string;
  message: Record<string, unknown>;
  answer(text: string): void;
  fail(error: unknown): void;
}

const settings: PageBridgeSettings = {
  handler: "lumivare",
  key: "0123abcd",
  drag: "data-lumivare-drag-region",
  opener: false,
  dialog: false,
};

function page(overrides: Partial<PageBridgeSettings> = {}) {
  const posted: Posted[] = [];
  const postMessage = (text: string) =>
    new Promise<string>((resolve, reject) => {
      posted.push({ text, message: JSON.parse(text) as Record<string, unknown>, answer: resolve, fail: reject });
    });
  const document = window.document.implementation.createHTMLDocument("page");
  const target = { document, webkit: { messageHandlers: { lumivare: { postMessage } } } } as unknown as BridgeWindow;
  installPageBridge(target, { ...settings, ...overrides });
  const internals = target.__LUMIVARE_INTERNALS__ as PageInternals;
  return { target, document, posted, internals };
}

type Slots = Record<string | number, unknown>;

function at(value: unknown, [member, index]: ReplyPart): unknown {
  if (member === null) return (value as Slots)[index];
  if (index < 0) return (value as Slots)[member];
  return ((value as Slots)[member] as Slots)[index];
}

function deeplyFrozen(value: unknown): boolean {
  if (typeof value !== "object" || value === null) return true;
  return Object.isFrozen(value) && Object.values(value).every(deeplyFrozen);
}

describe("the page bridge on the composer's cases", () => {
  it.each(cases.scenarios.map((scenario) => [scenario.what, scenario] as const))("%s", async (_what, scenario) => {
    const { posted, internals } = page();
    // What the page read of each reply in parts, by its number.
    const read = new Map<number, { value: unknown; parts: ReplyPart[] }>();
    const newest = new Map<string, number>();
    let number = 0;
    for (const flight of scenario.flights) {
      const first = posted.length;
      const calls = flight.calls.map((call) => internals.invoke(call.command, {}));
      for (const [i, call] of flight.calls.entries()) {
        // A call names its command's newest reply in parts, if any.
        expect(posted[first + i]?.message.base, `call ${number + i}`).toBe(newest.get(call.command));
      }
      for (const [i, call] of flight.calls.entries()) {
        const where = `call ${number++}${call.what ? ` (${call.what})` : ""}`;
        (posted[first + i] as Posted).answer(call.wire);
        const value = await calls[i];
        expect(value, where).toEqual(JSON.parse(call.value));
        const wire = JSON.parse(call.wire) as { id?: number; base?: number; parts?: ReplyPart[] };
        if (wire.id === undefined || !wire.parts) continue;
        for (const [j, part] of wire.parts.entries()) {
          expect(deeplyFrozen(at(value, part)), `${where}, part ${j} frozen`).toBe(true);
          if (typeof part[2] !== "number") continue;
          // A repeated part is the very value the page read then.
          const base = read.get(wire.base as number);
          expect(at(value, part), `${where}, part ${j} shared`).toBe(
            at(base?.value, base?.parts[part[2]] as ReplyPart),
          );
        }
        read.set(wire.id, { value, parts: wire.parts });
        newest.set(call.command, wire.id);
      }
    }
  });
});

// A listing in parts (reply 1), and the same listing again built on it
// (reply 2), for the tests below.
const listing = cases.scenarios[0]?.flights[0]?.calls[0] as CaseCall;
const repeated = cases.scenarios[0]?.flights[1]?.calls[0] as CaseCall;

describe("the page bridge's messages", () => {
  it("sends each call as the shell reads it, with the key and the base it holds", async () => {
    const { posted, internals } = page();
    const first = internals.invoke("capture_status");
    (posted[0] as Posted).answer(listing.wire);
    await first;
    void internals.invoke("capture_rename", { id: "r1" });
    expect(posted.map((call) => call.text)).toEqual([
      '{"kind":"invoke","cmd":"capture_status","args":{},"key":"0123abcd"}',
      '{"kind":"invoke","cmd":"capture_rename","args":{"id":"r1"},"key":"0123abcd"}',
    ]);
    void internals.invoke("capture_status");
    expect(posted[2]?.text).toBe('{"kind":"invoke","cmd":"capture_status","args":{},"key":"0123abcd","base":1}');
  });

  const error = { code: "capture_not_found", message: "No such recording.", status: null };
  it.each([
    ["a command error", (call: Posted) => call.answer(JSON.stringify({ ok: false, error })), error],
    ["a refusal of the shell", (call: Posted) => call.fail("refused"), "refused"],
  ])("rejects with %s unchanged and keeps its base for the next call", async (_what, answer, rejection) => {
    const { posted, internals } = page();
    const first = internals.invoke("capture_status");
    (posted[0] as Posted).answer(listing.wire);
    const value = await first;
    const failing = internals.invoke("capture_status");
    answer(posted[1] as Posted);
    await expect(failing).rejects.toEqual(rejection);
    const again = internals.invoke("capture_status");
    expect(posted[2]?.message.base).toBe(1);
    (posted[2] as Posted).answer(repeated.wire);
    const next = (await again) as { captures: unknown[] };
    expect(next.captures[0]).toBe((value as { captures: unknown[] }).captures[0]);
  });

  it("rejects an answer built on a reply the page no longer holds", async () => {
    const { posted, internals } = page();
    const call = internals.invoke("capture_status");
    (posted[0] as Posted).answer('{"ok":true,"id":5,"base":4,"value":{"a":0},"parts":[["a",-1,0]]}');
    await expect(call).rejects.toBe(UNKNOWN_BASE);
  });
});

describe("the page bridge's events", () => {
  it("delivers an event to each listener, reports a throwing one and forgets a refused one", async () => {
    const { posted, internals } = page();
    const reported = vi.fn();
    vi.stubGlobal("reportError", reported);
    const { internals: reporting, posted: reportingPosted } = page();
    vi.unstubAllGlobals();

    const seen: unknown[] = [];
    const one = reporting.listen("desktop:session", (event) => seen.push(event));
    (reportingPosted[0] as Posted).answer('{"ok":true,"value":null}');
    const failing = reporting.listen("desktop:session", () => {
      throw new Error("listener");
    });
    (reportingPosted[1] as Posted).answer('{"ok":true,"value":null}');
    await expect(Promise.all([one, failing])).resolves.toEqual([1, 2]);
    expect(reportingPosted.map((call) => call.message.args)).toEqual([
      { event: "desktop:session", handler: 1 },
      { event: "desktop:session", handler: 2 },
    ]);
    reporting.emit("desktop:session", { signedIn: true });
    expect(seen).toEqual([{ event: "desktop:session", id: 1, payload: { signedIn: true } }]);
    expect(reported).toHaveBeenCalledWith(new Error("listener"));

    const refused = internals.listen("desktop:uploads", () => seen.push("refused"));
    (posted[0] as Posted).fail("no");
    await expect(refused).rejects.toBe("no");
    internals.emit("desktop:uploads", null);
    expect(seen).toHaveLength(1);
  });
});

describe("the page bridge's window services", () => {
  it.each([
    [
      "an element marked deep, through a child",
      '<div data-lumivare-drag-region="deep"><span id="t"></span></div>',
      true,
    ],
    ["an element marked for itself", '<div id="t" data-lumivare-drag-region=""></div>', true],
    ["a child of an element marked for itself", '<div data-lumivare-drag-region=""><span id="t"></span></div>', false],
    [
      "a part marked false",
      '<div data-lumivare-drag-region="deep"><b id="t" data-lumivare-drag-region="false"></b></div>',
      false,
    ],
    ["an unmarked element", '<div id="t"></div>', false],
  ])("starts dragging the window from %s: %s", (_what, html, drags) => {
    const { document, posted } = page();
    document.body.innerHTML = html;
    const target = document.getElementById("t") as HTMLElement;
    target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 2 }));
    expect(posted.map((call) => call.message.cmd)).toEqual(drags ? ["plugin:window|start_dragging"] : []);
  });

  it.each([
    [
      { opener: true },
      '<a id="t" target="_blank" href="https://lumivare.invalid/a">x</a>',
      ["https://lumivare.invalid/a"],
    ],
    [{ opener: true }, '<a id="t" target="_blank" href="javascript:void 0">x</a>', []],
    [{ opener: true }, '<a id="t" href="https://lumivare.invalid/a">x</a>', []],
    [{ opener: false }, '<a id="t" target="_blank" href="https://lumivare.invalid/a">x</a>', []],
  ])("with %j sends a new window's link to the browser: %s", (overrides, html, opened) => {
    const { document, posted } = page(overrides);
    // The test's own page goes nowhere: after the bridge has seen the click.
    document.addEventListener("click", (event) => event.preventDefault());
    document.body.innerHTML = html;
    const link = document.getElementById("t") as HTMLElement;
    link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
    expect(posted.map((call) => [call.message.kind, call.message.url])).toEqual(opened.map((url) => ["open", url]));
  });

  it("shows alert and confirm as the shell's own dialogs", async () => {
    const { target, posted } = page({ dialog: true });
    target.alert();
    const answer = (target.confirm as unknown as (message: string) => Promise<unknown>)("Remove?");
    (posted[1] as Posted).answer('{"ok":true,"value":true}');
    await expect(answer).resolves.toBe(true);
    expect(posted.map((call) => [call.message.kind, call.message.message])).toEqual([
      ["alert", ""],
      ["confirm", "Remove?"],
    ]);
  });

  it("puts its internals on the window once, where a page cannot change them", () => {
    const { target, internals } = page();
    installPageBridge(target, settings);
    expect(target.__LUMIVARE_INTERNALS__).toBe(internals);
    expect(Object.isFrozen(internals)).toBe(true);
    expect(Object.getOwnPropertyDescriptor(target, "__LUMIVARE_INTERNALS__")).toMatchObject({
      writable: false,
      enumerable: false,
      configurable: false,
    });
  });
});
