import { describe, expect, it } from "vitest";

import { capabilityEnabled } from "./capabilities";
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
