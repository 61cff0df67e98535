#!/usr/bin/env node
// The recording screens with the keyboard, in Debian's Chromium against
// the scripted core: where the focus goes when the pressed button leaves
// the screen.
//
//   node --test scripts/keyboard-tests.mjs   (LUMIVARE_WEB_EXPORT = a built export)

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { chromiumSession, openRecordingPage } from "./browser-session.mjs";
const session = chromiumSession();

/** The focused element's accessible text, or what holds the focus when nothing does. */
const focusedText = (page) =>
  page.evaluate(() => {
    const focused = document.activeElement;
    if (!focused || focused === document.body) return "(the page's body)";
    return (focused.getAttribute("aria-label") ?? focused.textContent ?? "").trim();
  });

describe("the recording screens by keyboard", () => {
  // Stopping shows the saved recording: its first action that can be used
  // takes the focus, Upload now once the audio is optimized, else Export
  // audio (an upload waits for the optimization).
  const stops = [
    ["a new recording, still optimizing", "[]", "Export audio"],
    [
      "a paused recording whose audio is ready",
      "[fake.sampleRecording({ title: 'Standup', state: 'paused', durationMs: 65000 })]",
      "Upload now",
    ],
  ];
  for (const [name, recordings, action] of stops) {
    it(`${name}: the focus moves on to Pause or Resume after starting, to "${action}" after stopping`, async () => {
      const { page, errors, close } = await openRecordingPage(session, recordings, "{ frozen: true }");
      const started = recordings === "[]";
      if (started) {
        await page.locator("#local-record-title").focus();
        await page.keyboard.type("Standup");
        await page.keyboard.press("Enter");
        await page.getByRole("heading", { name: "Recording audio" }).waitFor();
        assert.equal(await focusedText(page), "Pause");
        // The keyboard goes on from there: Space pauses, Tab reaches the stop.
        await page.keyboard.press("Space");
        await page.getByRole("heading", { name: "Recording paused" }).waitFor();
        assert.equal(await focusedText(page), "Resume");
      } else {
        await page.getByRole("button", { name: "Resume" }).focus();
      }
      await page.keyboard.press("Tab");
      assert.equal(await focusedText(page), "Stop and save");
      await page.keyboard.press("Enter");
      await page.locator(".local-record-review").waitFor();
      assert.equal(await focusedText(page), action);
      const ring = await page.evaluate(() => document.activeElement.matches(":focus-visible"));
      assert.equal(ring, true, "the moved focus shows its ring");
      assert.deepEqual(errors, []);
      await close();
    });
  }

  it("a focus put elsewhere while the recording starts stays there", async () => {
    const { page, close } = await openRecordingPage(session);
    await page.evaluate(() => {
      // The start answers only once the focus has moved to the back link.
      const start = window.__recordingHandlers.capture_start;
      window.__fakeCore.on(
        "capture_start",
        (args) =>
          new Promise((resolve) => {
            window.__startNow = () => resolve(start(args));
          }),
      );
    });
    await page.getByRole("button", { name: "Start recording" }).click();
    await page.waitForFunction(() => typeof window.__startNow === "function");
    await page.locator(".back-link").focus();
    await page.evaluate(() => window.__startNow());
    await page.getByRole("heading", { name: "Recording audio" }).waitFor();
    assert.equal(await focusedText(page), "Activity");
    await close();
  });
});
