#!/usr/bin/env node
// Text contrast of every view in both themes, in Debian's Chromium against
// the scripted core: axe-core's colour-contrast rule (4.5:1 for body text,
// 3:1 for large text) over each screen a user can reach.
//
//   node --test scripts/contrast-tests.mjs   (LUMIVARE_WEB_EXPORT = a built export)

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { describe, it } from "node:test";

import { chromiumSession } from "./browser-session.mjs";
import { injectFakeCore } from "./fake-page.mjs";

const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const session = chromiumSession();

const WORKSPACE = `for (const [command, handler] of Object.entries(fake.sampleWorkspaceScript())) core.on(command, handler);`;
const recordings = (list, options = "{}") => `const store = fake.recordingScript(${list}, ${options});
  for (const [command, handler] of Object.entries(store.handlers)) core.on(command, handler);`;
const navigate = (view) => (page) =>
  page.evaluate((name) => window.__fakeCore.emit("desktop:navigate", { view: name }), view);
const tab = (number) => (page) => page.click(`.primary-tabs .tab:nth-child(${number})`);
const SAVED =
  "[fake.sampleRecording({ title: 'Weekly sync' }), fake.sampleRecording({ title: 'Interview', state: 'ready', recordingId: 'r1' })]";

// Each screen: how the page is set up and the steps that reach it.
const screens = {
  "sign-in": {},
  "sign-in error": {
    auth: { enabled: true, passwordLogin: true, providers: {}, turnstileRequired: false },
    setup: `core.on("auth_login", () => { throw fake.commandError("invalid_credentials", "Invalid login", 401); });`,
    steps: [
      (page) => page.fill('input[type="email"]', "mina@example.com"),
      (page) => page.fill('input[type="password"]', "wrong"),
      (page) => page.click('button[type="submit"]'),
    ],
    ready: ".notice",
  },
  "settings signed out": { steps: [navigate("settings")], ready: ".settings-card" },
  "about signed out": { steps: [navigate("about")], ready: ".about-view" },
  activity: { session: true, setup: WORKSPACE, ready: ".meeting-card" },
  "activity empty": { session: true },
  "meeting detail": {
    session: true,
    setup: WORKSPACE,
    steps: [(page) => page.click(".meeting-card")],
    ready: ".meeting-detail",
  },
  settings: { session: true, steps: [navigate("settings")], ready: ".settings-card" },
  about: { session: true, steps: [navigate("about")], ready: ".about-view" },
  menu: {
    session: true,
    steps: [(page) => page.click('.header-actions [aria-haspopup="menu"]')],
    ready: ".menu-content",
  },
  upload: { session: true, setup: WORKSPACE, steps: [tab(2)], ready: ".upload-job" },
  "upload picked": {
    session: true,
    setup: WORKSPACE,
    steps: [tab(2), (page) => page.click(".upload-pick-area .button")],
    ready: ".selected-file-list",
  },
  ask: { session: true, setup: WORKSPACE, steps: [tab(3)], ready: ".ask-empty" },
  "ask answer": {
    session: true,
    setup: WORKSPACE,
    steps: [
      tab(3),
      (page) => page.fill("#question", "When is the launch?"),
      (page) => page.click(".question-composer .button-primary"),
    ],
    ready: ".message-assistant",
  },
  "ask scope": {
    session: true,
    setup: WORKSPACE,
    steps: [tab(3), (page) => page.click("#ask-current-scope"), (page) => page.click("#ask-scope")],
    ready: ".select-content",
  },
  "recent recording": {
    session: true,
    setup: WORKSPACE,
    steps: [(page) => page.click(".recent-item")],
    ready: ".meeting-detail",
  },
  "dispatch dialog": {
    session: true,
    setup: WORKSPACE,
    steps: [(page) => page.getByRole("button", { name: "Send assistant" }).click()],
    ready: ".dialog-content",
  },
  "upload duplicate": {
    session: true,
    setup: WORKSPACE,
    steps: [tab(2), (page) => page.getByRole("button", { name: "Review duplicate" }).click()],
    ready: ".dialog-content",
  },
  "record start": {
    session: true,
    setup: recordings(SAVED),
    steps: [navigate("record")],
    ready: ".local-record-saved:visible",
  },
  "record live": {
    session: true,
    setup: recordings(
      `[fake.sampleRecording({ title: 'Design review', state: 'recording', durationMs: 754000, level: 0.6, liveRequested: true,
      markers: [{ id: 'm1', atMs: 61000, label: 'Budget', synced: false }],
      liveTranscript: { state: 'listening', revision: 4, partial: 'and the next step would be', gap: true, reason: null,
        segments: [{ id: 'a', text: 'Let us start with the roadmap.' }] } })]`,
      "{ frozen: true }",
    ),
    steps: [navigate("record")],
    ready: ".local-record-live",
  },
  "recording details": {
    session: true,
    setup: recordings(
      "[fake.sampleRecording({ title: 'Interview', state: 'ready', detailsLocked: true, recordingId: 'r1', markers: [{ id: 'm1', atMs: 3000, label: 'Decision', synced: false }] })]",
    ),
    steps: [navigate("record"), (page) => page.click(".local-record-saved-row:visible")],
    ready: ".local-record-review",
  },
  "live transcript viewer": {
    session: true,
    setup: recordings(
      `[fake.sampleRecording({ title: 'Design review', liveRequested: true,
      liveTranscript: { state: 'stopped', revision: 9, partial: '', segments: [], gap: true, reason: null },
      storedSegments: Array.from({ length: 60 }, (_, at) => ({ id: 's' + at, text: 'Line ' + (at + 1), startMs: at * 4000, endMs: null, sequence: at + 1 })) })]`,
      "{ frozen: true }",
    ),
    steps: [
      navigate("record"),
      (page) => page.click(".local-record-saved-row:visible"),
      (page) => page.click(".local-live-actions .button"),
    ],
    ready: ".local-live-transcript",
  },
  "recording processing": {
    session: true,
    setup: recordings(
      "[fake.sampleRecording({ title: 'Interview', state: 'processing', detailsLocked: true, recordingId: 'r1', processing: { stage: 'transcribing', progressPct: 42.6 } })]",
      "{ frozen: true }",
    ),
    steps: [navigate("record"), (page) => page.click(".local-record-saved-row:visible")],
    ready: ".local-record-review",
  },
  compact: { session: true, compact: true, setup: WORKSPACE, ready: ".compact-content" },
  "compact attention": {
    session: true,
    compact: true,
    steps: [
      (page) => page.evaluate(() => window.__fakeCore.emit("desktop:quit-blocked", { reason: "uploads_active" })),
    ],
    ready: ".compact-content",
  },
};

/** One axe-core pass of the contrast rule over what is in view now. */
async function contrastPass(page) {
  const result = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: "rule", values: ["color-contrast"] }, resultTypes: ["violations"] }),
  );
  return result.violations.flatMap((violation) =>
    violation.nodes.map((node) => `${node.target.join(" ")}: ${node.any.map((check) => check.message).join("; ")}`),
  );
}

/**
 * The contrast failures on the page, as readable lines. axe-core passes over
 * text that a scrolling box has scrolled out of view, so every such box is
 * stepped through its whole height and checked at each step.
 */
async function contrastFailures(page) {
  await page.evaluate(axeSource);
  const failures = new Set(await contrastPass(page));
  const boxes = await page.evaluate(() => {
    const found = [];
    for (const element of document.querySelectorAll("*")) {
      const overflow = getComputedStyle(element).overflowY;
      if (
        (overflow === "auto" || overflow === "scroll") &&
        element.scrollHeight > element.clientHeight + 1 &&
        element.getClientRects().length > 0
      ) {
        element.setAttribute("data-contrast-box", String(found.length));
        found.push(found.length);
      }
    }
    return found;
  });
  for (const box of boxes) {
    for (;;) {
      const moved = await page.evaluate((index) => {
        const element = document.querySelector(`[data-contrast-box="${index}"]`);
        const before = element.scrollTop;
        element.scrollTop = before + Math.max(element.clientHeight - 20, 20);
        return element.scrollTop > before;
      }, box);
      if (!moved) break;
      for (const failure of await contrastPass(page)) failures.add(failure);
    }
  }
  return [...failures];
}

describe("text contrast in both themes", { concurrency: 4 }, () => {
  for (const theme of ["light", "dark"]) {
    for (const [name, screen] of Object.entries(screens)) {
      it(`${name}, ${theme} theme`, async () => {
        const height = screen.compact ? 128 : 700;
        const context = await session.browser.newContext({ viewport: { width: 412, height }, reducedMotion: "reduce" });
        const page = await context.newPage();
        try {
          await injectFakeCore(page, {
            theme,
            compact: screen.compact === true,
            session: screen.session === true,
            auth: screen.auth,
            setup: screen.setup ?? "",
          });
          await page.goto(`${session.server.origin}/`);
          await page.waitForSelector(".app-footer, .is-compact");
          for (const step of screen.steps ?? []) await step(page);
          if (screen.ready) await page.waitForSelector(screen.ready);
          await page.evaluate(() => document.fonts.ready);
          assert.deepEqual(await contrastFailures(page), []);
        } finally {
          await context.close();
        }
      });
    }
  }
});
