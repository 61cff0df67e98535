import { afterEach, describe, expect, it } from "vitest";

import { render, unmount } from "../testing/render";
import { TextField } from "./TextField";

afterEach(unmount);

describe("text field", () => {
  it.each<[string, string | undefined, string | undefined, string | null]>([
    ["nothing", undefined, undefined, null],
    ["the caller's note", "name-note", undefined, "name-note"],
    ["the error", undefined, "Enter a name.", "name-error"],
    ["the caller's note and the error", "name-note", "Enter a name.", "name-note name-error"],
  ])("is described by %s", async (_name, describedBy, error, expected) => {
    const page = await render(
      <TextField id="name" label="Name" value="" onChange={() => {}} aria-describedby={describedBy} error={error} />,
    );
    const input = page.querySelector("input")!;
    expect(input.getAttribute("aria-describedby")).toBe(expected);
    expect(input.getAttribute("aria-invalid")).toBe(error ? "true" : null);
  });
});
