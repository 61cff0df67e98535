import { expect, it } from "vitest";

import { listFrom } from "./replies";

it("listFrom reads lists, keyed lists and data lists", () => {
  expect(listFrom([1], "items")).toEqual([1]);
  expect(listFrom({ items: [2], data: [3] }, "items")).toEqual([2]);
  expect(listFrom({ items: "x", data: [3] }, "items")).toEqual([3]);
  expect(listFrom({ items: "x" }, "items")).toEqual([]);
  expect(listFrom(null, "items")).toEqual([]);
});
