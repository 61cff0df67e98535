#!/usr/bin/env node
// The recording screens with the keyboard and a screen reader's ears, in
// Debian's Chromium against the scripted core: where the focus goes when
// the pressed button leaves the screen, and what the live region says.
//
//   node --test scripts/keyboard-tests.mjs   (LUMIVARE_WEB_EXPORT = a built export)

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { chromiumSession, openRecordingPage } from "./browser-session.mjs";
import { catalogTexts } from "./scenarios.mjs";

const session = chromiumSession();
const translated = await catalogTexts(process.env.LUMIVARE_WEB_EXPORT);

/** The focused element's accessible text, or what holds the focus when nothing does. */
const focusedText = (page) =>
  page.evaluate(() => {
    const focused = document.activeElement;
    if (!focused || focused === document.body) return "(the page's body)";
    return (focused.getAttribute("aria-label") ?? focused.textContent ?? "").trim();
  });

const capturePolls = (page) => page.evaluate(() => window.__fakeCore.callsOf("capture_status").length);

/** Resolves once the page has polled capture_status `count` more times. */
async function pollsGoBy(page, count) {
  const from = await capturePolls(page);
  await page.waitForFunction(
    ([start, more]) => window.__fakeCore.callsOf("capture_status").length >= start + more,
    [from, count],
  );
}

/**
 * Makes the page's next `command` wait for the returned release: the
 * recording store answers it once release() is awaited.
 */
async function holdReply(page, command) {
  await page.evaluate((name) => {
    const answer = window.__recordingHandlers[name];
    window.__fakeCore.on(
      name,
      (args) =>
        new Promise((resolve) => {
          window.__release = () => resolve(answer(args));
        }),
    );
  }, command);
  return async () => {
    await page.waitForFunction(() => typeof window.__release === "function");
    await page.evaluate(() => window.__release());
  };
}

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
    const release = await holdReply(page, "capture_start");
    await page.getByRole("button", { name: "Start recording" }).click();
    await page.locator(".back-link").focus();
    await release();
    await page.getByRole("heading", { name: "Recording audio" }).waitFor();
    assert.equal(await focusedText(page), "Activity");
    await close();
  });

  // WebKit, the desktop's engine, moves the focus off a control to the
  // body once the control is disabled, as each is while its action runs;
  // the test takes the focus away itself at that point.
  const actions = [
    [
      "Pause gives it to Resume",
      "capture_pause",
      (page) => page.getByRole("button", { name: "Pause" }).focus(),
      "Resume",
    ],
    [
      "a marker gives it back to the marker's field",
      "capture_marker",
      (page) => page.locator("#local-record-marker").focus(),
      "#local-record-marker",
    ],
  ];
  for (const [name, command, reach, focused] of actions) {
    it(`a control whose focus the engine dropped while it ran gets it back: ${name}`, async () => {
      const running = "[fake.sampleRecording({ title: 'Standup', state: 'recording', durationMs: 65000 })]";
      const { page, close } = await openRecordingPage(session, running, "{ frozen: true }");
      await page.locator(".local-record-live").waitFor();
      const release = await holdReply(page, command);
      await reach(page);
      await page.keyboard.press("Enter");
      await page.evaluate(() => document.activeElement.blur());
      await release();
      await page.waitForFunction(() => document.activeElement !== document.body);
      const now = await page.evaluate(() => {
        const element = document.activeElement;
        return element.id ? `#${element.id}` : element.textContent.trim();
      });
      assert.equal(now, focused);
      await close();
    });
  }
});

/** Collects what the live region says from now on, as window.__said. */
const listen = (page) =>
  page.evaluate(() => {
    window.__said = [];
    new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) window.__said.push(node.textContent);
    }).observe(document.querySelector(".local-record-announcer"), { childList: true, subtree: true });
  });

describe("the recording announcements", () => {
  it("say starting, pausing, resuming, a marker and stopping once each, in the user's language", async () => {
    const locale = "de-DE";
    const { page, errors, close } = await openRecordingPage(session, "[]", "{}", "light", locale);
    const text = (key, values = {}) =>
      Object.entries(values).reduce((line, [name, value]) => line.replace(`{${name}}`, value), translated(locale, key));
    // The region is in the page, empty, before anything is said.
    const region = page.locator(".local-record-announcer");
    assert.equal(await region.getAttribute("role"), "status");
    assert.equal(await region.textContent(), "");
    await listen(page);
    const press = (key) => page.getByRole("button", { name: translated(locale, key), exact: true }).click();

    // After each change two polls pass while the recording runs on: they
    // say nothing more.
    for (const key of ["Start recording", "Pause", "Resume"]) {
      await press(key);
      await pollsGoBy(page, 2);
    }
    await page.fill("#local-record-marker", "Entscheidung");
    await press("Add marker");
    await pollsGoBy(page, 2);
    await press("Stop and save");
    await page.locator(".local-record-review").waitFor();
    assert.deepEqual(await page.evaluate(() => window.__said), [
      text("Recording started"),
      text("Recording paused"),
      text("Recording audio"),
      text("Saved markers: {count}", { count: "1" }),
      text("Saving recording"),
      text("Saved on this device"),
    ]);
    assert.deepEqual(errors, []);
    await close();
  });

  it("say an interruption once, and a failure only through its alert", async () => {
    const { page, close } = await openRecordingPage(
      session,
      "[fake.sampleRecording({ title: 'Standup', state: 'recording', durationMs: 65000 })]",
    );
    await page.locator(".local-record-live").waitFor();
    await listen(page);
    await page.evaluate(() => {
      window.__recordings[0].state = "interrupted";
    });
    // The interrupted recording leaves the running one's place for the saved list.
    const row = page.locator(".local-record-saved-row:visible", { hasText: "Recording interrupted" });
    await row.waitFor();
    await row.click();
    await page.getByRole("heading", { name: "Recording interrupted" }).waitFor();
    await page.evaluate(() =>
      window.__fakeCore.on("capture_stop", () => {
        throw { code: "capture_storage_full", message: "full" };
      }),
    );
    await page.getByRole("button", { name: "Stop and save" }).click();
    await page.getByRole("alert").waitFor();
    assert.deepEqual(await page.evaluate(() => window.__said), ["Recording interrupted", "Saving recording"]);
    await close();
  });
});
