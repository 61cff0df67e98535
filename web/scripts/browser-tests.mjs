#!/usr/bin/env node
// The recording screens, drop-down lists and the compact form in Debian's
// Chromium against the scripted core: the roads a user takes through them,
// in a real browser engine.
//
//   node --test scripts/browser-tests.mjs   (LUMIVARE_WEB_EXPORT = a built export)

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { chromiumSession, openRecordingPage } from "./browser-session.mjs";
import { injectFakeCore } from "./fake-page.mjs";

const session = chromiumSession();

const openPage = (...page) => openRecordingPage(session, ...page);

const callsOf = (page, command) => page.evaluate((name) => window.__fakeCore.callsOf(name), command);

/** Resolves once focus is back on the element with this id (a closed list hands it back a moment later). */
const focusBackOn = (page, id) => page.waitForFunction((wanted) => document.activeElement?.id === wanted, id);

/** Resolves once focus is on an option of an opened list, where its keys go. */
const optionFocused = (page) => page.waitForFunction(() => document.activeElement?.getAttribute("role") === "option");

describe("recording screens in Chromium", () => {
  it("start, marker, pause, resume and stop land in the recording's details", async () => {
    const { page, errors, close } = await openPage();
    await page.getByRole("button", { name: "Start recording" }).click();
    await page.getByRole("heading", { name: "Recording audio" }).waitFor();
    await page.fill("#local-record-marker", "Decision");
    await page.getByRole("button", { name: "Add marker" }).click();
    await page.locator(".local-record-marker").getByText("Saved markers: 1").waitFor();
    await page.getByRole("button", { name: "Pause" }).click();
    await page.getByRole("heading", { name: "Recording paused" }).waitFor();
    await page.getByRole("button", { name: "Resume" }).click();
    await page.getByRole("heading", { name: "Recording audio" }).waitFor();
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByRole("heading", { name: "Your recording" }).waitFor();
    await page.locator(".local-record-review").waitFor();
    const [marker] = await callsOf(page, "capture_marker");
    assert.equal(marker.label, "Decision");
    // The timer follows the polls while recording.
    assert.deepEqual(errors, []);
    await close();
  });

  it("an optimization that failed can upload the original audio", async () => {
    const { page, close } = await openPage(
      "[fake.sampleRecording({ title: 'Interview', asset: null, compression: { state: 'failed', error: 'x', originalBytes: 24128044, optimizedBytes: null } })]",
    );
    await page.locator(".local-record-saved-row:visible").click();
    await page.getByRole("heading", { name: "Audio optimization needs attention" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Upload now" }).isDisabled(), true);
    await page.getByRole("button", { name: "Use original audio" }).click();
    await page.getByRole("heading", { name: "Original audio selected" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Upload now" }).isDisabled(), false);
    await page.getByRole("button", { name: "Upload now" }).click();
    await page
      .getByText(/Uploading audio|Preparing upload/)
      .first()
      .waitFor();
    assert.equal((await callsOf(page, "capture_upload")).length, 1);
    await close();
  });

  // The saved recording's player: the page's own named controls (the
  // engine's own slider has no name for a screen reader), used with the
  // keyboard, and drawn so that they read as live in either theme.
  for (const theme of ["light", "dark"]) {
    it(`the saved recording's player in the ${theme} theme plays and seeks from the keyboard`, async () => {
      const { page, close } = await openPage("[fake.sampleRecording({ title: 'Interview' })]", "{}", theme);
      await page.locator(".local-record-saved-row:visible").click();
      const slider = page.getByRole("slider", { name: "Saved recording playback" });
      const toggle = page.getByRole("button", { name: "Play" });
      // The scripted core's recording plays a one-second file.
      await page.waitForFunction(() => document.querySelector(".local-record-seek")?.max === "1");
      await slider.focus();
      await page.keyboard.press("End");
      assert.equal(await slider.getAttribute("aria-valuetext"), "0:01 of 0:01");
      await page.keyboard.press("Home");
      assert.equal(await slider.getAttribute("aria-valuetext"), "0:00 of 0:01");
      await page.keyboard.press("Shift+Tab");
      assert.equal(await toggle.evaluate((element) => element === document.activeElement), true);
      await page.keyboard.press("Space");
      await page.waitForFunction(() => document.querySelector(".local-record-player audio").played.length > 0);
      // The file ends within its second: the toggle is released again.
      await page.waitForFunction(() => document.querySelector(".local-record-play").ariaPressed === "false");
      const contrast = await toggle.evaluate((element) => {
        const channels = (text) => text.match(/[\d.]+/g).map(Number);
        const luminance = ([r, g, b]) =>
          [r, g, b]
            .map((value) => value / 255)
            .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
            .reduce((sum, c, index) => sum + c * [0.2126, 0.7152, 0.0722][index], 0);
        let ground = [255, 255, 255];
        for (let node = element; node; node = node.parentElement) {
          const [r, g, b, a = 1] = channels(getComputedStyle(node).backgroundColor);
          if (a === 1) {
            ground = [r, g, b];
            break;
          }
        }
        const [light, dark] = [luminance(channels(getComputedStyle(element).color)), luminance(ground)].sort(
          (x, y) => y - x,
        );
        return (light + 0.05) / (dark + 0.05);
      });
      // Non-text controls need 3:1 against their ground.
      assert.ok(contrast >= 3, `the play toggle's contrast ${contrast}`);
      await close();
    });
  }

  it("deleting the local copy returns to the start form with its notice", async () => {
    const { page, close } = await openPage("[fake.sampleRecording({ title: 'Throwaway' })]");
    await page.locator(".local-record-saved-row:visible").click();
    await page.locator(".local-record-file-actions").getByRole("button", { name: "Delete local copy" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Delete local copy" }).click();
    await page.getByText("Local audio deleted.").waitFor();
    await page.locator(".local-record-start").waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.equal(await page.evaluate(() => window.__recordings.length), 0);
    await close();
  });
});

describe("drop-down lists in Chromium", () => {
  it("a list opened in a dialog shows every option over the dialog, by mouse and by keyboard", async () => {
    const context = await session.browser.newContext({ viewport: { width: 412, height: 700 } });
    const page = await context.newPage();
    await injectFakeCore(page, {
      session: true,
      setup: `for (const [command, handler] of Object.entries(fake.sampleWorkspaceScript())) core.on(command, handler);`,
    });
    await page.goto(`${session.server.origin}/`);
    await page.click(".primary-tabs .tab:nth-child(3)");
    await page.click("#ask-current-scope");
    // Every option is the topmost thing at its own centre, inside the window.
    const optionsInView = () =>
      page.evaluate(() =>
        Array.from(document.querySelectorAll('[role="option"]'), (option) => {
          const box = option.getBoundingClientRect();
          const inside =
            box.top >= 0 && box.bottom <= window.innerHeight && box.left >= 0 && box.right <= window.innerWidth;
          return (
            inside && option.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2))
          );
        }),
      );
    await page.click("#ask-scope");
    assert.deepEqual(await optionsInView(), [true, true, true, true]);
    // Escape gives focus back to the trigger, where the arrow opens it again.
    await page.keyboard.press("Escape");
    await focusBackOn(page, "ask-scope");
    await page.keyboard.press("ArrowDown");
    await optionFocused(page);
    assert.deepEqual(await optionsInView(), [true, true, true, true]);
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#ask-scope").textContent(), "Document");
    await context.close();
  });

  it("a long list scrolls with its scroll buttons by pointer, and follows the keyboard", async () => {
    const context = await session.browser.newContext({ viewport: { width: 412, height: 700 } });
    const page = await context.newPage();
    // A workspace with more projects than the list has room for.
    await injectFakeCore(page, {
      session: true,
      setup: `core.on("api_request", fake.serviceScript({ projects: () => ({ projects: Array.from({ length: 16 },
        (_, at) => ({ id: "p-" + at, name: "Project " + (at + 1) })) }) }));`,
    });
    await page.goto(`${session.server.origin}/`);
    await page.waitForSelector(".app-footer");
    await page.evaluate(() => window.__fakeCore.emit("desktop:navigate", { view: "upload" }));
    await page.locator(".upload-view").waitFor();
    // Which scroll buttons show, and which options can be seen and pressed
    // at their centre (the first and last name them).
    const seen = () =>
      page.evaluate(() => {
        const viewport = document.querySelector(".select-viewport").getBoundingClientRect();
        const visible = Array.from(document.querySelectorAll('[role="option"]')).filter((option) => {
          const box = option.getBoundingClientRect();
          const y = box.top + box.height / 2;
          return (
            y > viewport.top &&
            y < viewport.bottom &&
            option.contains(document.elementFromPoint(box.left + box.width / 2, y))
          );
        });
        return {
          up: document.querySelector(".select-scroll-up") !== null,
          down: document.querySelector(".select-scroll-down") !== null,
          first: visible[0]?.textContent,
          last: visible.at(-1)?.textContent,
          focused: document.activeElement?.textContent,
        };
      });
    const settled = async (expected) => {
      const deadline = Date.now() + 5000;
      let now = await seen();
      while (Date.now() < deadline && !Object.entries(expected).every(([key, value]) => now[key] === value)) {
        await page.waitForTimeout(50);
        now = await seen();
      }
      return now;
    };

    await page.click("#upload-destination");
    const top = await page.locator('[role="option"]').first().textContent();
    let now = await settled({ up: false, down: true });
    assert.equal(now.first, top);
    assert.notEqual(now.last, "Project 16");
    // Resting on the lower button scrolls to the end, where it goes away.
    await page.hover(".select-scroll-down");
    now = await settled({ up: true, down: false, last: "Project 16" });
    assert.deepEqual([now.up, now.down, now.last], [true, false, "Project 16"]);
    await page.hover(".select-scroll-up");
    now = await settled({ up: false, down: true, first: top });
    assert.deepEqual([now.up, now.down, now.first], [false, true, top]);
    // A press on a button keeps the list open.
    await page.locator(".select-scroll-down").click();
    assert.equal(await page.getByRole("listbox").count(), 1);
    await page.keyboard.press("Escape");
    await focusBackOn(page, "upload-destination");

    // The keyboard: the focused option is always in sight, and the buttons
    // show what is left out.
    await page.mouse.move(0, 0);
    await page.keyboard.press("ArrowDown");
    await optionFocused(page);
    await page.keyboard.press("End");
    now = await settled({ up: true, down: false, focused: "Project 16" });
    assert.deepEqual([now.up, now.down, now.last, now.focused], [true, false, "Project 16", "Project 16"]);
    await page.keyboard.press("PageUp");
    now = await settled({ down: true });
    assert.equal(now.down, true);
    assert.notEqual(now.focused, "Project 16");
    assert.equal(now.first, now.focused);
    await page.keyboard.press("Home");
    now = await settled({ up: false, focused: top });
    assert.deepEqual([now.up, now.down, now.first], [false, true, top]);
    await page.keyboard.press("PageDown");
    now = await settled({ up: true });
    assert.equal(now.last, now.focused);
    await page.keyboard.press("Enter");
    assert.equal(await page.getByRole("listbox").count(), 0);
    assert.equal(await page.locator("#upload-destination").textContent(), now.focused);
    await context.close();
  });
});

describe("the compact form in Chromium", () => {
  // The longest reasons the compact row shows, in every language, must read
  // in full inside the 412 by 128 window: nothing cut, nothing scrolled away.
  for (const locale of ["en-US", "es-ES", "fr-FR", "de-DE", "hi-IN", "ar-SA"]) {
    it(`a quit refused while recording reads in full in ${locale}, with the attention dot`, async () => {
      const context = await session.browser.newContext({ viewport: { width: 412, height: 128 } });
      const page = await context.newPage();
      await injectFakeCore(page, { locale, compact: true, session: true });
      await page.goto(`${session.server.origin}/`);
      await page.waitForSelector(".compact-content");
      await page.evaluate(() => window.__fakeCore.emit("desktop:quit-blocked", { reason: "capture_active" }));
      await page.waitForSelector(".status-dot.attention");
      const fit = await page.evaluate(() => {
        const copy = document.querySelector(".compact-copy");
        const box = copy.getBoundingClientRect();
        const lines = Array.from(copy.children, (line) => {
          const rect = line.getBoundingClientRect();
          return {
            inside: rect.top >= box.top - 0.5 && rect.bottom <= box.bottom + 0.5 && rect.bottom <= window.innerHeight,
            whole: line.scrollWidth <= line.clientWidth + 1,
          };
        });
        return { lines, scrolls: copy.scrollHeight > copy.clientHeight + 1 };
      });
      assert.deepEqual(fit, {
        lines: [
          { inside: true, whole: true },
          { inside: true, whole: true },
        ],
        scrolls: false,
      });
      await context.close();
    });
  }
});
