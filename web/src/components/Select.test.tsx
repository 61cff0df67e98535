import { act, Profiler } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { render, unmount } from "../testing/render";
import { Select } from "./Select";

afterEach(unmount);

const options = () => [
  { value: "a", label: "Alpha" },
  { value: "b", label: "Beta" },
  { value: "c", label: "Gamma" },
];

function pickList(value = "b", onRender: () => void = () => undefined) {
  return (
    <Profiler id="select" onRender={onRender}>
      <Select id="pick" label="Pick" value={value} options={options()} onChange={() => undefined} />
    </Profiler>
  );
}

/** A key as the browser sends it: to whatever has focus now. */
function press(key: string) {
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(
      new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }),
    );
  });
}

const focusedText = () => document.activeElement?.textContent;

describe("drop-down list", () => {
  it("focuses the selected option in the task that opened it, so the very next key moves on from it", async () => {
    const page = await render(pickList());
    act(() => page.querySelector<HTMLElement>("#pick")!.focus());
    press("ArrowDown");
    expect(document.activeElement?.getAttribute("role")).toBe("option");
    expect(focusedText()).toBe("Beta");
    press("End");
    expect(focusedText()).toBe("Gamma");
  });
});
