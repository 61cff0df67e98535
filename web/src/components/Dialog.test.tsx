import { afterEach, describe, expect, it } from "vitest";

import { render, unmount } from "../testing/render";
import { Dialog } from "./Dialog";

afterEach(unmount);

describe("dialog", () => {
  it("tells assistive technology that it is modal and is named by its title", async () => {
    await render(<Dialog open title="Delete the local audio?" description="Gone for good." onClose={() => {}} />);
    const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toBe(
      "Delete the local audio?",
    );
    expect(document.activeElement).toBe(dialog);
  });
});
