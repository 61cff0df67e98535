import { act, Profiler } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { flush, render, unmount } from "../testing/render";
import { AppMenu } from "./AppMenu";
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
  it("focuses the selected option once the list is placed, and keys move on from it", async () => {
    const page = await render(pickList());
    act(() => page.querySelector<HTMLElement>("#pick")!.focus());
    press("ArrowDown");
    await flush();
    expect(document.activeElement?.getAttribute("role")).toBe("option");
    expect(focusedText()).toBe("Beta");
    press("End");
    await flush();
    expect(focusedText()).toBe("Gamma");
  });

  it.each([
    ["Escape", () => press("Escape")],
    [
      "a press outside",
      () => act(() => void document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }))),
    ],
  ])("closed by %s with focus in it, gives focus back to its trigger", async (_name, dismiss) => {
    const page = await render(pickList());
    const trigger = page.querySelector<HTMLElement>("#pick")!;
    act(() => trigger.focus());
    press("ArrowDown");
    await flush();
    expect(document.querySelector('[role="listbox"]')?.contains(document.activeElement)).toBe(true);
    dismiss();
    await flush();
    expect(document.querySelector('[role="listbox"]')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it("the application menu closed by Escape gives focus back to its button", async () => {
    const page = await render(<AppMenu entries={[{ id: "one", label: "One", icon: "gear", onSelect: () => {} }]} />);
    const button = page.querySelector<HTMLElement>('[aria-haspopup="menu"]')!;
    act(() => button.click());
    await flush();
    expect(document.querySelector('[role="menu"]')?.contains(document.activeElement)).toBe(true);
    press("Escape");
    await flush();
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("is a button that opens a list, named by its label and the shown choice, which it does not repeat", async () => {
    const page = await render(pickList());
    const trigger = page.querySelector<HTMLElement>("#pick")!;
    const name = (trigger.getAttribute("aria-labelledby") ?? "")
      .split(" ")
      .map((id) => document.getElementById(id)?.textContent)
      .join(" ");
    expect({
      role: trigger.getAttribute("role"),
      popup: trigger.getAttribute("aria-haspopup"),
      autocomplete: trigger.getAttribute("aria-autocomplete"),
      title: trigger.getAttribute("title"),
      name,
      tooltip: trigger.querySelector(".select-value")?.getAttribute("title"),
    }).toEqual({
      role: "button",
      popup: "listbox",
      autocomplete: null,
      title: null,
      name: "Pick Beta",
      tooltip: "Beta",
    });
  });

  it("shows a new choice in a new element, which tells a screen reader that the name changed", () => {
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    act(() => root.render(pickList("b")));
    const before = host.querySelector(".select-value")!;
    act(() => root.render(pickList("c")));
    const after = host.querySelector(".select-value")!;
    expect([after.textContent, after === before, before.isConnected]).toEqual(["Gamma", false, false]);
    act(() => root.unmount());
    host.remove();
  });

  it("leaves out an option without a value, which would read as no choice", async () => {
    const nameless = [{ value: "", label: "Nameless" }, ...options()];
    const page = await render(
      <Select id="pick" label="Pick" value="" options={nameless} placeholder="Choose" onChange={() => undefined} />,
    );
    const trigger = page.querySelector<HTMLElement>("#pick")!;
    expect(trigger.textContent).toBe("Choose");
    act(() => trigger.focus());
    press("ArrowDown");
    await flush();
    const shown = Array.from(document.querySelectorAll('[role="option"]'), (option) => option.textContent);
    expect(shown).toEqual(["Alpha", "Beta", "Gamma"]);
  });

  it("a closed list renders once for each render of its parent", () => {
    let renders = 0;
    const count = () => void (renders += 1);
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    act(() => root.render(pickList("b", count)));
    renders = 0;
    // The parent hands a new array of the same options, as a mapped list does.
    act(() => root.render(pickList("b", count)));
    expect(renders).toBe(1);
    act(() => root.unmount());
    host.remove();
  });
});
