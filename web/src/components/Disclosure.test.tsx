import { afterEach, describe, expect, it } from "vitest";

import { click, render, unmount } from "../testing/render";
import { Disclosure } from "./Disclosure";

afterEach(unmount);

describe("disclosure", () => {
  it("is a button that says whether the part it controls is shown, closed at first", async () => {
    const page = await render(
      <Disclosure className="about-build" summary="Build details">
        <p>Inside</p>
      </Disclosure>,
    );
    const toggle = page.querySelector<HTMLButtonElement>(".about-build > button")!;
    expect(toggle.type).toBe("button");
    expect(toggle.textContent).toBe("Build details");
    expect(toggle.querySelector(".icon")).not.toBeNull();
    const region = document.getElementById(toggle.getAttribute("aria-controls") ?? "")!;
    expect(region.textContent).toBe("Inside");
    const seen = () => [toggle.getAttribute("aria-expanded"), region.hidden];
    expect(seen()).toEqual(["false", true]);
    await click(toggle);
    expect(seen()).toEqual(["true", false]);
    await click(toggle);
    expect(seen()).toEqual(["false", true]);
  });

  it("gives each its own region", async () => {
    const page = await render(
      <>
        <Disclosure className="one" summary="One" />
        <Disclosure className="two" summary="Two" />
      </>,
    );
    const controlled = Array.from(page.querySelectorAll("button"), (button) => button.getAttribute("aria-controls"));
    expect(new Set(controlled).size).toBe(2);
  });
});
