import { describe, expect, it } from "vitest";

import { capabilityEnabled, formatBytes, formatDuration, isSourceReady, listFrom, sessionFromReply } from "./shared";
import type { Capabilities } from "./types";

describe("capability flags", () => {
  // pin, autostart, notifications and qa are off only when exactly false;
  // every other flag is on only when exactly true.
  const cases: Array<[keyof Capabilities, unknown, boolean]> = [
    ["pin", false, false],
    ["pin", undefined, true],
    ["pin", null, true],
    ["pin", 0, true],
    ["autostart", false, false],
    ["notifications", "false", true],
    ["qa", undefined, true],
    ["updates", true, true],
    ["updates", undefined, false],
    ["updates", "true", false],
    ["globalShortcut", 1, false],
    ["localCapture", true, true],
    ["documentUpload", null, false],
  ];
  it.each(cases)("%s = %j -> %s", (flag, value, enabled) => {
    const capabilities = value === undefined ? {} : ({ [flag]: value } as Capabilities);
    expect(capabilityEnabled(capabilities, flag)).toBe(enabled);
  });

  it("treats missing capabilities like missing flags", () => {
    expect(capabilityEnabled(undefined, "pin")).toBe(true);
    expect(capabilityEnabled(undefined, "updates")).toBe(false);
  });
});

describe("sessionFromReply", () => {
  it.each<[string, unknown, unknown]>([
    [
      "the session member",
      { status: "signed_in", session: { user: { id: "u" }, accountId: "a" } },
      { user: { id: "u" }, accountId: "a" },
    ],
    [
      "a reply that is a session",
      { user: { id: "u" }, accountId: "a", role: "owner", plan: "Pro", workspaceName: "W", accessToken: "never" },
      { user: { id: "u" }, accountId: "a", role: "owner", plan: "Pro", workspaceName: "W" },
    ],
    ["no account", { user: { id: "u" } }, null],
    ["null session and no user", { session: null }, null],
    ["not an object", "signed_in", null],
  ])("%s", (_name, reply, expected) => {
    expect(sessionFromReply(reply)).toEqual(expected);
  });
});

describe("formatting", () => {
  it.each<[unknown, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [26_214_400, "25.0 MB"],
    [-1, "Size unavailable"],
    [Number.NaN, "Size unavailable"],
    ["12", "Size unavailable"],
  ])("formatBytes(%j) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each<[unknown, string]>([
    [0, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [36_061, "10:01:01"],
    [-5, "0:00"],
    ["7", "0:00"],
  ])("formatDuration(%j) = %s", (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it("listFrom reads lists, keyed lists and data lists", () => {
    expect(listFrom([1], "items")).toEqual([1]);
    expect(listFrom({ items: [2], data: [3] }, "items")).toEqual([2]);
    expect(listFrom({ items: "x", data: [3] }, "items")).toEqual([3]);
    expect(listFrom({ items: "x" }, "items")).toEqual([]);
    expect(listFrom(null, "items")).toEqual([]);
  });

  it.each<[string, unknown, string, boolean]>([
    ["a project", {}, "project", true],
    ["a ready recording", { capabilities: { core: { qaReady: true }, qa: { enabled: true } } }, "recording", true],
    [
      "a recording without questions",
      { capabilities: { core: { qaReady: true }, qa: { enabled: false } } },
      "recording",
      false,
    ],
    ["a document marked not ready", { ready: false, status: "ready" }, "document", false],
    ["a document indexed", { indexingStatus: "Indexed" }, "document", true],
    ["a document by its status", { indexingStatus: "", status: "COMPLETED" }, "document", true],
    ["a document processing", { status: "processing" }, "document", false],
  ])("isSourceReady: %s", (_name, item, kind, ready) => expect(isSourceReady(item, kind)).toBe(ready));
});
