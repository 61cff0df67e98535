// The screens of the web interface a user can reach, each set up in
// Debian's Chromium against the scripted core of src/testing/fakeCore.ts:
// how the page is set up, the steps that reach each one and what shows
// once it is there. The screenshots picture them, and the layout and
// accessibility tests check them, so all of them see the same screens.

import { readFile } from "node:fs/promises";
import path from "node:path";

import { injectFakeCore } from "./fake-page.mjs";
import { scaled } from "./test-time.mjs";

export const LOCALES = ["en-US", "es-ES", "fr-FR", "de-DE", "hi-IN", "ar-SA"];

const WORKSPACE = `for (const [command, handler] of Object.entries(fake.sampleWorkspaceScript())) core.on(command, handler);`;

// A setup that puts a recording store with these recordings behind the core.
function recordings(list, options = "{}") {
  return `const store = fake.recordingScript(${list}, ${options});
    for (const [command, handler] of Object.entries(store.handlers)) core.on(command, handler);`;
}

// The steps that open the saved list's only recording in the Record view.
const SAVED_RECORDING = [
  ["emit", "desktop:navigate", { view: "record" }],
  ["click", ".local-record-saved-row:visible"],
];

/** A saved recording's details, once its player is there. */
function savedRecording(list, options = "{}") {
  return {
    overrides: { session: true },
    setup: recordings(list, options),
    steps: SAVED_RECORDING,
    expect: ".local-record-player",
  };
}

/** A screen of a signed-in, lived-in workspace. */
function inWorkspace(steps, expect) {
  return { overrides: { session: true }, setup: WORKSPACE, steps, expect };
}

// Each scenario: bootstrap overrides, a script run with `fake` (the module)
// and `core` (the scripted core) once it exists, the steps that reach the
// screen and what shows once it is there.
export const scenarios = {
  "sign-in": { overrides: {}, steps: [], expect: ".auth-card" },
  "sign-in-email-error": {
    overrides: { capabilities_auth: { enabled: true, passwordLogin: true, providers: {}, turnstileRequired: false } },
    setup: `core.on("auth_login", () => { throw fake.commandError("invalid_credentials", "Invalid login", 401); });`,
    steps: [
      ["fill", 'input[type="email"]', "mina@example.com"],
      ["fill", 'input[type="password"]', "wrong"],
      ["click", 'button[type="submit"]'],
    ],
    expect: ".auth-card .notice-error",
  },
  "security-check": {
    overrides: { capabilities_auth: { enabled: true, passwordLogin: true, providers: {}, turnstileRequired: true } },
    setup: `core.on("auth_challenge", () => new Promise(() => {}));`,
    steps: [["click", ".security-check .button"]],
    expect: ".security-check .is-busy",
  },
  "workspace-list": {
    overrides: {},
    setup: `core.on("auth_oauth_start", () => ({ requiresWorkspaceSelection: true, selectionToken: "s", workspaces: [
      { id: "w1", name: "Northwind Research", role: "owner", plan: "Team" },
      { id: "w2", name: "Contoso Field Ops", role: "member", plan: "Business" },
      { id: "w3", name: "Personal", role: "", plan: "" } ] }));`,
    steps: [["click", ".oauth-provider-google"]],
    expect: ".workspace-list",
  },
  "browser-wait": {
    overrides: {},
    setup: `core.on("auth_oauth_start", () => new Promise(() => {}));`,
    steps: [["click", ".oauth-provider-apple"]],
    expect: ".oauth-waiting",
  },
  "launch-error": {
    overrides: {},
    setup: `core.on("desktop_bootstrap", () => { throw fake.commandError("secure_storage_unavailable", "x"); });`,
    steps: [],
    expect: ".launch-failure",
  },
  settings: { overrides: { session: true }, steps: [["press", "Settings"]], expect: "#theme" },
  about: {
    overrides: { session: true },
    steps: [
      ["click", '.header-actions [aria-haspopup="menu"]'],
      ["press", "About Lumivare", { role: "menuitem" }],
    ],
    expect: ".about-view",
  },
  menu: {
    overrides: { session: true },
    steps: [["click", '.header-actions [aria-haspopup="menu"]']],
    expect: "[role=menu]",
  },
  compact: { overrides: { session: true, compact: true }, steps: [], expect: ".compact-content" },
  // ---- Activity, Ask and Upload, in a lived-in workspace.
  activity: inWorkspace([], ".meeting-card"),
  "activity-upcoming": inWorkspace([["press", "Upcoming", { within: ".segmented" }]], ".upcoming-card"),
  "activity-detail": inWorkspace([["click", ".meeting-card >> nth=0"]], ".meeting-detail"),
  "activity-ready": inWorkspace([["click", ".recent-item >> nth=0"]], ".meeting-detail"),
  "activity-stop": inWorkspace(
    [
      ["click", ".meeting-card >> nth=0"],
      ["press", "Stop assistant", { within: ".meeting-detail" }],
    ],
    ".stop-confirm",
  ),
  "activity-dispatch": inWorkspace(
    [
      ["press", "Send assistant", { within: ".capture-quick-actions" }],
      ["fill", "#meeting-url", "http://example.com/call"],
      ["click", ".check-row input"],
      ["click", ".dispatch-form button[type=submit]"],
    ],
    ".dispatch-form .notice-error",
  ),
  "activity-empty": { overrides: { session: true }, steps: [], expect: ".activity-empty" },
  "compact-meeting": {
    overrides: { session: true, compact: true },
    setup: WORKSPACE,
    steps: [],
    expect: ".compact-activity",
  },
  upload: inWorkspace([["press", "Upload", { within: ".primary-tabs" }]], ".upload-job"),
  "upload-picked": inWorkspace(
    [
      ["press", "Upload", { within: ".primary-tabs" }],
      ["press", "Choose files", { within: ".upload-pick-area" }],
    ],
    ".selected-file-list",
  ),
  "upload-duplicate": inWorkspace(
    [
      ["press", "Upload", { within: ".primary-tabs" }],
      ["press", "Review duplicate", { within: ".upload-jobs" }],
    ],
    ".dialog-content",
  ),
  "upload-empty": {
    overrides: { session: true },
    steps: [["press", "Upload", { within: ".primary-tabs" }]],
    expect: ".upload-pick-area",
  },
  ask: inWorkspace([["press", "Ask", { within: ".primary-tabs" }]], ".ask-suggestions"),
  "ask-answer": inWorkspace(
    [
      ["press", "Ask", { within: ".primary-tabs" }],
      ["fill", "#question", "When is the launch?"],
      ["click", ".question-composer .button-primary"],
    ],
    ".message-assistant",
  ),
  "ask-citation": inWorkspace(
    [
      ["press", "Ask", { within: ".primary-tabs" }],
      ["fill", "#question", "When is the launch?"],
      ["click", ".question-composer .button-primary"],
      ["click", ".citation >> nth=0"],
    ],
    ".dialog-content",
  ),
  "ask-working": {
    overrides: { session: true },
    setup: `${WORKSPACE} core.on("api_request", (args) => args.operation === "qa_ask" ? new Promise(() => {}) : fake.sampleWorkspaceScript().api_request(args));`,
    steps: [
      ["press", "Ask", { within: ".primary-tabs" }],
      ["fill", "#question", "Summarize the main risks."],
      ["click", ".question-composer .button-primary"],
    ],
    expect: ".answer-working",
  },
  "ask-scope": inWorkspace(
    [
      ["press", "Ask", { within: ".primary-tabs" }],
      ["click", "#ask-current-scope"],
      ["click", "#ask-scope"],
      ["press", "Document", { role: "option" }],
      ["wait", 400],
    ],
    ".scope-target",
  ),
  "ask-scope-list": inWorkspace(
    [
      ["click", ".primary-tabs .tab:nth-child(3)"],
      ["click", "#ask-current-scope"],
      ["click", "#ask-scope"],
    ],
    ".select-content",
  ),
  "compact-notice-quit": {
    overrides: { session: true, compact: true },
    steps: [["emit", "desktop:quit-blocked", { reason: "capture_active" }]],
    expect: ".status-dot.attention",
  },
  "settings-signed-out": {
    overrides: {},
    steps: [["click", ".header-actions button:nth-child(2)"]],
    expect: ".settings-card",
  },
  "about-signed-out": {
    overrides: {},
    steps: [["emit", "desktop:navigate", { view: "about" }]],
    expect: ".about-view",
  },
  "record-transcript-empty": {
    overrides: { session: true },
    setup: recordings(
      `[fake.sampleRecording({ title: 'Weekly sync with the platform team', liveRequested: true,
      liveTranscript: { state: 'stopped', revision: 1, partial: '', segments: [], gap: false, reason: null }, storedSegments: [] })]`,
      "{ frozen: true }",
    ),
    steps: [...SAVED_RECORDING, ["click", ".local-live-actions .button"]],
    expect: ".local-live-viewer",
  },
  "compact-notice": {
    overrides: { session: true, compact: true },
    steps: [["emit", "desktop:quit-blocked", { reason: "uploads_active" }]],
    expect: ".status-dot.attention",
  },
  // ---- The recording screens: a scripted recording store behind the core.
  "record-start": {
    overrides: { session: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Weekly sync' }), fake.sampleRecording({ title: 'Kundengespräch mit dem Vertriebsteam über die Quartalsplanung', state: 'ready', recordingId: 'r1' })]",
    ),
    steps: [["emit", "desktop:navigate", { view: "record" }]],
    expect: ".local-record-view .local-record-saved",
  },
  "record-live": {
    overrides: { session: true },
    setup:
      recordings(`[fake.sampleRecording({ title: 'Design review', state: 'recording', durationMs: 754000, level: 0.6, liveRequested: true,
      markers: [{ id: 'm1', atMs: 61000, label: 'Budget', synced: false }],
      liveTranscript: { state: 'listening', revision: 4, partial: 'and the next step would be', gap: true, reason: null,
        segments: [{ id: 'a', text: 'Let us start with the roadmap.' }, { id: 'b', text: 'The beta opens in March.' }, { id: 'c', text: 'Support needs two more people.' }] } })]`),
    steps: [["emit", "desktop:navigate", { view: "record" }]],
    expect: ".local-record-live",
  },
  "record-optimization-failed": savedRecording(
    "[fake.sampleRecording({ title: 'Interview', asset: null, compression: { state: 'failed', error: 'x', originalBytes: 24128044, optimizedBytes: null } })]",
  ),
  "record-uploading": savedRecording(
    "[fake.sampleRecording({ title: 'Interview', state: 'uploading', detailsLocked: true, recordingId: 'r1', transfer: { stage: 'sending', bytesSent: 1048576 }, asset: { format: 'ogg-opus', sizeBytes: 2097152 } })]",
    "{ frozen: true }",
  ),
  "record-processing": savedRecording(
    "[fake.sampleRecording({ title: 'Interview', state: 'processing', detailsLocked: true, recordingId: 'r1', processing: { stage: 'transcribing', progressPct: 42.6 } })]",
    "{ frozen: true }",
  ),
  "record-ready": savedRecording(
    "[fake.sampleRecording({ title: 'Interview', state: 'ready', detailsLocked: true, recordingId: 'r1', markers: [{ id: 'm1', atMs: 3000, label: 'Decision', synced: false }] })]",
  ),
  "record-delete": {
    overrides: { session: true },
    setup: recordings("[fake.sampleRecording({ title: 'Interview' })]"),
    steps: [...SAVED_RECORDING, ["click", ".local-record-file-actions .button-danger"]],
    expect: ".dialog-content",
  },
  "record-transcript": {
    overrides: { session: true },
    setup: recordings(
      `[fake.sampleRecording({ title: 'Design review', liveRequested: true,
      liveTranscript: { state: 'stopped', revision: 9, partial: '', segments: [], gap: true, reason: null },
      storedSegments: Array.from({ length: 60 }, (_, at) => ({ id: 's' + at, text: 'Line ' + (at + 1) + ' of what was said in the meeting.', startMs: at * 4000, endMs: null, sequence: at + 1 })) })]`,
      "{ frozen: true }",
    ),
    steps: [...SAVED_RECORDING, ["press", "View live transcript", { within: ".local-live-actions" }]],
    expect: ".local-live-transcript",
  },
  "record-strip": {
    overrides: { session: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Design review', state: 'paused', durationMs: 65000 })]",
      "{ frozen: true }",
    ),
    steps: [["emit", "desktop:navigate", { view: "upload" }]],
    expect: ".local-record-strip",
  },
  "compact-recording": {
    overrides: { session: true, compact: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Design review', state: 'recording', durationMs: 65000 })]",
      "{ frozen: true }",
    ),
    steps: [],
    expect: ".compact-content",
  },
};

/** The catalog text of a key by locale, as the export's bundle holds it: translated(locale, key). */
export async function catalogTexts(exportFolder) {
  const catalogs = JSON.parse(await readFile(path.join(exportFolder, "translations.json"), "utf8")).catalogs;
  return (locale, key) => {
    const text = catalogs[locale]?.messages?.[key];
    if (typeof text !== "string") throw new Error(`no ${locale} text for "${key}"`);
    return text;
  };
}

// Steps name their targets so that exactly one element answers: a selector
// that matches several elements (a hidden copy, a second button) fails the
// scenario instead of pressing whichever comes first.
async function runStep(page, translated, locale, [kind, target, value]) {
  if (kind === "click") await page.locator(target).click();
  else if (kind === "press") {
    const { role = "button", within } = value ?? {};
    const scope = within ? page.locator(within) : page;
    await scope.getByRole(role, { name: translated(locale, target), exact: true }).click();
  } else if (kind === "fill") await page.locator(target).fill(value);
  else if (kind === "wait") await page.waitForTimeout(target);
  else if (kind === "emit")
    await page.evaluate(([event, payload]) => window.__fakeCore.emit(event, payload), [target, value]);
  else throw new Error(`unknown step ${kind}`);
}

/**
 * Resolves once nothing on the page has changed for a moment (at most a
 * few seconds): the replies to what the screen asked for on its way are
 * in. A running recording's poll changes its timer twice a second, which
 * leaves such moments between them.
 */
function settled(page) {
  return page.evaluate(
    (limitMs) =>
      new Promise((resolve) => {
        const QUIET = 150;
        const observer = new MutationObserver(() => {
          clearTimeout(timer);
          timer = setTimeout(done, QUIET);
        });
        let timer = setTimeout(done, QUIET);
        const limit = setTimeout(done, limitMs);
        function done() {
          observer.disconnect();
          clearTimeout(timer);
          clearTimeout(limit);
          resolve();
        }
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      }),
    scaled(3000),
  );
}

/**
 * Opens a scenario in a new window-sized context of `browser` (412 by 700,
 * or 412 by 128 for the compact form) and walks its steps; resolves with
 * the page and its context once the screen shows, fonts loaded and nothing
 * more on its way. `translated` is what catalogTexts gives; `pause` is a
 * wait after each step, for pictures that should show what settles after
 * it; `reducedMotion` ("reduce") asks the page for still controls. The
 * page's errors collect in `errors`. The caller closes the context.
 */
export async function openScenario(browser, origin, scenario, { locale, theme, translated, pause = 0, reducedMotion }) {
  const compact = scenario.overrides.compact === true;
  const context = await browser.newContext({
    viewport: { width: 412, height: compact ? 128 : 700 },
    deviceScaleFactor: 1,
    ...(reducedMotion ? { reducedMotion } : {}),
  });
  context.setDefaultTimeout(scaled(10_000));
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  try {
    await injectFakeCore(page, {
      locale,
      theme,
      compact,
      session: scenario.overrides.session === true,
      auth: scenario.overrides.capabilities_auth,
      setup: scenario.setup ?? "",
    });
    await page.goto(`${origin}/`);
    await page.waitForSelector(".app-footer, .launch-failure, .is-compact");
    for (const step of scenario.steps) {
      await runStep(page, translated, locale, step);
      if (pause > 0) await page.waitForTimeout(pause);
    }
    if (scenario.expect) await page.locator(scenario.expect).first().waitFor({ state: "visible" });
    await page.evaluate(() => document.fonts.ready);
    await settled(page);
  } catch (error) {
    await context.close();
    throw error;
  }
  return { page, context, errors };
}
