import { describe, expect, it } from "vitest";

import { formatBytes, formatDuration } from "./format";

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
});
