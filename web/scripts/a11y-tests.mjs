#!/usr/bin/env node
// Accessibility of every screen, in Debian's Chromium against the scripted
// core: axe-core's WCAG 2.0, 2.1 and 2.2 A and AA rules and its best
// practices over each scenario of the screenshots, in both themes, left to
// right (en-US) and right to left (ar-SA); then the keyboard roads through
// the shared controls: dialogs that hold the focus, drop-down lists named
// with their choice and the application menu.
//
//   node --test scripts/a11y-tests.mjs   (LUMIVARE_WEB_EXPORT = a built export)

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { after, describe, it } from "node:test";

import { chromiumSession } from "./browser-session.mjs";
import { catalogTexts, openScenario, scenarios } from "./scenarios.mjs";
import { pagesAtOnce } from "./test-time.mjs";

const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const session = chromiumSession();
const translated = await catalogTexts(process.env.LUMIVARE_WEB_EXPORT);
const PAGES = pagesAtOnce();

const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"];
const IMPACTS = ["critical", "serious", "moderate", "minor"];

// Findings that stay, each with its reason; every other finding fails.
const ACCEPTED = new Map([
  // None at present.
]);

/** One axe-core pass over what is in view now: a finding per rule and element. */
async function axePass(page, rules) {
  const result = await page.evaluate(
    (only) => window.axe.run(document, { runOnly: only, resultTypes: ["violations"] }),
    rules ? { type: "rule", values: rules } : { type: "tag", values: TAGS },
  );
  return result.violations.flatMap((violation) =>
    violation.nodes.map((node) => ({
      rule: violation.id,
      impact: violation.impact,
      line: `${violation.impact} ${violation.id} ${node.target.join(" ")}: ${node.failureSummary.replace(/\s+/g, " ")}`,
    })),
  );
}

/**
 * The findings on the page. axe-core passes over text that a scrolling box
 * has scrolled out of view, so every such box is stepped through its whole
 * height and its contrast checked at each step.
 */
async function findings(page) {
  await page.evaluate(axeSource);
  // axe leaves out of a control's visible text the words it takes for an
  // icon font's ligatures, and it takes some Arabic words, whose letters
  // join, for one. This interface draws its icons as SVG and no text in an
  // icon font, so that test is switched off.
  await page.evaluate(() =>
    window.axe.configure({ checks: [{ id: "label-content-name-mismatch", options: { pixelThreshold: 2 } }] }),
  );
  const found = new Map((await axePass(page)).map((finding) => [finding.line, finding]));
  const boxes = await page.evaluate(() => {
    const scrolled = [];
    for (const element of document.querySelectorAll("*")) {
      const overflow = getComputedStyle(element).overflowY;
      if (
        (overflow === "auto" || overflow === "scroll") &&
        element.scrollHeight > element.clientHeight + 1 &&
        element.getClientRects().length > 0
      ) {
        element.setAttribute("data-scroll-box", String(scrolled.length));
        scrolled.push(scrolled.length);
      }
    }
    return scrolled;
  });
  for (const box of boxes) {
    for (;;) {
      const moved = await page.evaluate((index) => {
        const element = document.querySelector(`[data-scroll-box="${index}"]`);
        const before = element.scrollTop;
        element.scrollTop = before + Math.max(element.clientHeight - 20, 20);
        return element.scrollTop > before;
      }, box);
      if (!moved) break;
      for (const finding of await axePass(page, ["color-contrast"])) found.set(finding.line, finding);
    }
  }
  return [...found.values()];
}

const tally = Object.fromEntries(IMPACTS.map((impact) => [impact, 0]));
after(() => {
  console.log(`axe findings over every screen: ${IMPACTS.map((impact) => `${tally[impact]} ${impact}`).join(", ")}`);
});

describe("every screen against axe-core's WCAG A and AA rules and best practices", { concurrency: PAGES }, () => {
  for (const locale of ["en-US", "ar-SA"]) {
    for (const theme of ["light", "dark"]) {
      for (const [name, scenario] of Object.entries(scenarios)) {
        it(`${name}, ${locale}, ${theme} theme`, async () => {
          const { page, context } = await openScenario(session.browser, session.server.origin, scenario, {
            locale,
            theme,
            translated,
            reducedMotion: "reduce",
          });
          try {
            const found = await findings(page);
            for (const finding of found) tally[finding.impact] += 1;
            assert.deepEqual(
              found.filter((finding) => !ACCEPTED.has(finding.rule)).map((finding) => finding.line),
              [],
            );
            assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
          } finally {
            await context.close();
          }
        });
      }
    }
  }
});

/** Where the focus is: the element's id, else its text. */
const focused = (page) =>
  page.evaluate(
    () =>
      document.activeElement?.id ||
      document.activeElement?.getAttribute("aria-label") ||
      document.activeElement?.textContent?.trim() ||
      "",
  );

/** Whether the focus is inside the open dialog. */
const focusInDialog = (page) =>
  page.evaluate(() => document.querySelector('[role="dialog"]')?.contains(document.activeElement) === true);

/**
 * Where the focused element lies outside the boxes that show it: each box
 * that clips or scrolls it, up to the dialog and the window; null when it
 * is in sight.
 */
const focusOutOfSight = (page) =>
  page.evaluate(() => {
    const focused = document.activeElement;
    const dialog = document.querySelector('[role="dialog"]');
    if (!focused || focused === dialog) return null;
    const rect = focused.getBoundingClientRect();
    const boxes = [{ name: "the window", top: 0, bottom: window.innerHeight, left: 0, right: window.innerWidth }];
    for (let box = focused.parentElement; box && dialog.contains(box); box = box.parentElement) {
      if (getComputedStyle(box).overflowY !== "visible")
        boxes.push({ name: box.className, ...box.getBoundingClientRect().toJSON() });
    }
    const outside = boxes.find(
      (box) =>
        rect.top < box.top - 1 ||
        rect.bottom > box.bottom + 1 ||
        rect.left < box.left - 1 ||
        rect.right > box.right + 1,
    );
    return outside ? `${Math.round(rect.top)} px from the top, outside ${outside.name}` : null;
  });

// Each dialog: the scenario that opens it, the further steps and where the
// focus goes when it closes.
const dialogs = {
  "meeting detail": { scenario: "activity-detail" },
  "send assistant": { scenario: "activity-dispatch" },
  "upload duplicate": { scenario: "upload-duplicate", returnsTo: "upload-destination" },
  "delete local copy": { scenario: "record-delete" },
  "live transcript": { scenario: "record-transcript" },
  citation: { scenario: "ask-citation" },
  "question scope": { scenario: "ask-scope", returnsTo: "ask-current-scope" },
  "recent conversations": {
    scenario: "ask",
    steps: [(page) => page.click("#ask-history")],
    returnsTo: "ask-history",
  },
};

describe("dialogs hold the focus", () => {
  for (const [name, dialog] of Object.entries(dialogs)) {
    it(`${name}: Tab and Shift+Tab stay inside and in sight, the page behind is hidden, Escape closes it`, async () => {
      const { page, context } = await openScenario(session.browser, session.server.origin, scenarios[dialog.scenario], {
        locale: "en-US",
        theme: "light",
        translated,
      });
      try {
        for (const step of dialog.steps ?? []) await step(page);
        await page.locator('[role="dialog"]').waitFor();
        await page.waitForFunction(() => document.querySelector('[role="dialog"]')?.contains(document.activeElement));
        const stops = await page.evaluate(
          () =>
            document.querySelector('[role="dialog"]').querySelectorAll("button, input, textarea, [tabindex]").length,
        );
        for (const key of ["Tab", "Shift+Tab"]) {
          for (let press = 0; press < stops + 2; press += 1) {
            await page.keyboard.press(key);
            assert.equal(
              await focusInDialog(page),
              true,
              `${key} ${press + 1} left the dialog for ${await focused(page)}`,
            );
            // The focus trap's wrap around is scrolled into view too.
            assert.equal(
              await focusOutOfSight(page),
              null,
              `${key} ${press + 1} put the focus on ${await focused(page)} out of sight`,
            );
          }
        }
        // Nothing outside the dialog is left to assistive technology.
        const exposed = await page.evaluate(() =>
          Array.from(document.querySelectorAll("button, input, textarea, a, [role='combobox'], [role='button']"))
            .filter((element) => !element.closest('[role="dialog"]'))
            .filter((element) => !element.closest('[aria-hidden="true"], [inert], [hidden]'))
            .map((element) => element.outerHTML.slice(0, 80)),
        );
        assert.deepEqual(exposed, []);
        await page.keyboard.press("Escape");
        await page.locator('[role="dialog"]').waitFor({ state: "detached" });
        // The focus goes back to the opener, or to the element the dialog names.
        await page.waitForFunction(
          (id) => (id ? document.activeElement?.id === id : document.activeElement !== document.body),
          dialog.returnsTo ?? null,
        );
      } finally {
        await context.close();
      }
    });
  }
});

describe("drop-down lists and the menu by keyboard", () => {
  const settings = () =>
    openScenario(session.browser, session.server.origin, scenarios.settings, {
      locale: "en-US",
      theme: "light",
      translated,
    });

  it("a list's trigger is a button that opens a list, named with its label and the shown choice", async () => {
    const { page, context } = await settings();
    try {
      for (const name of ["Theme Light", "App language English"]) {
        const trigger = page.getByRole("button", { name, exact: true });
        assert.equal(await trigger.count(), 1, name);
        assert.equal(await trigger.getAttribute("aria-haspopup"), "listbox", name);
      }
    } finally {
      await context.close();
    }
    // A list whose own name differs from its visible label is named after it.
    const upload = await openScenario(session.browser, session.server.origin, scenarios["upload-empty"], {
      locale: "en-US",
      theme: "light",
      translated,
    });
    try {
      const name = await upload.page.locator("#upload-destination").evaluate((trigger) =>
        trigger
          .getAttribute("aria-labelledby")
          .split(" ")
          .map((id) => document.getElementById(id).textContent)
          .join(" "),
      );
      assert.match(name, /^Save to, Upload destination \S/);
    } finally {
      await upload.context.close();
    }
  });

  it("typing a letter moves to the option it begins, and Enter takes it", async () => {
    const { page, context } = await settings();
    try {
      await page.focus("#theme");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "option");
      await page.keyboard.press("d");
      await page.waitForFunction(() => document.activeElement?.textContent === "Dark");
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Theme Dark", exact: true }).waitFor();
      await page.waitForFunction(() => document.activeElement?.id === "theme");
    } finally {
      await context.close();
    }
  });

  it("the menu opened by keyboard focuses its first entry, and Escape gives the focus back", async () => {
    const { page, context } = await settings();
    try {
      const trigger = page.getByRole("button", { name: "Application menu" });
      await trigger.focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "menuitem");
      assert.equal(await focused(page), "Record audio");
      await page.keyboard.press("ArrowDown");
      await page.waitForFunction(() => document.activeElement?.textContent === "About Lumivare");
      await page.keyboard.press("Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Application menu");
    } finally {
      await context.close();
    }
  });
});
