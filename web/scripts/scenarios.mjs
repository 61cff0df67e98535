// The screens a user can reach, as scenarios over the scripted core of
// src/testing/fakeCore.ts: how the page is set up and the steps that reach
// each one. The screenshots picture them and the accessibility tests check
// them, so both see the same screens.

import { readFile } from "node:fs/promises";
import path from "node:path";

import { injectFakeCore } from "./fake-page.mjs";

const WORKSPACE = `for (const [command, handler] of Object.entries(fake.sampleWorkspaceScript())) core.on(command, handler);`;

// Each scenario: bootstrap overrides and a script run with `fake` (the
// module) and `core` (the scripted core) once it exists.
// The steps to a saved recording's details: the Record view, then its row.
const SAVED_RECORDING = [
  ["emit", "desktop:navigate", { view: "record" }],
  ["click", ".local-record-saved-row:visible"],
];

export const scenarios = {
  "sign-in": { overrides: {}, steps: [] },
  "sign-in-email-error": {
    overrides: { capabilities_auth: { enabled: true, passwordLogin: true, providers: {}, turnstileRequired: false } },
    setup: `core.on("auth_login", () => { throw fake.commandError("invalid_credentials", "Invalid login", 401); });`,
    steps: [
      ["fill", 'input[type="email"]', "mina@example.com"],
      ["fill", 'input[type="password"]', "wrong"],
      ["click", 'button[type="submit"]'],
    ],
  },
  "security-check": {
    overrides: { capabilities_auth: { enabled: true, passwordLogin: true, providers: {}, turnstileRequired: true } },
    setup: `core.on("auth_challenge", () => new Promise(() => {}));`,
    steps: [["click", ".security-check .button"]],
  },
  "workspace-list": {
    overrides: {},
    setup: `core.on("auth_oauth_start", () => ({ requiresWorkspaceSelection: true, selectionToken: "s", workspaces: [
      { id: "w1", name: "Northwind Research", role: "owner", plan: "Team" },
      { id: "w2", name: "Contoso Field Ops", role: "member", plan: "Business" },
      { id: "w3", name: "Personal", role: "", plan: "" } ] }));`,
    steps: [["click", ".oauth-provider-google"]],
  },
  "browser-wait": {
    overrides: {},
    setup: `core.on("auth_oauth_start", () => new Promise(() => {}));`,
    steps: [["click", ".oauth-provider-apple"]],
  },
  "launch-error": {
    overrides: {},
    setup: `core.on("desktop_bootstrap", () => { throw fake.commandError("secure_storage_unavailable", "x"); });`,
    steps: [],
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
  compact: { overrides: { session: true, compact: true }, steps: [] },
  // ---- Activity, Ask and Upload, in a lived-in workspace.
  activity: { overrides: { session: true }, setup: WORKSPACE, steps: [] },
  "activity-upcoming": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [["press", "Upcoming", { within: ".segmented" }]],
  },
  "activity-detail": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [["click", ".meeting-card >> nth=0"]],
    expect: ".meeting-detail",
  },
  "activity-ready": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [["click", ".recent-item >> nth=0"]],
    expect: ".meeting-detail",
  },
  "activity-stop": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [
      ["click", ".meeting-card >> nth=0"],
      ["press", "Stop assistant", { within: ".meeting-detail" }],
    ],
    expect: ".stop-confirm",
  },
  "activity-dispatch": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [
      ["press", "Send assistant", { within: ".capture-quick-actions" }],
      ["fill", "#meeting-url", "http://example.com/call"],
      ["click", ".check-row input"],
      ["click", ".dispatch-form button[type=submit]"],
    ],
    expect: ".dispatch-form .notice-error",
  },
  "activity-empty": { overrides: { session: true }, steps: [] },
  "compact-meeting": { overrides: { session: true, compact: true }, setup: WORKSPACE, steps: [] },
  upload: { overrides: { session: true }, setup: WORKSPACE, steps: [["press", "Upload", { within: ".primary-tabs" }]] },
  "upload-picked": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [
      ["press", "Upload", { within: ".primary-tabs" }],
      ["press", "Choose files", { within: ".upload-pick-area" }],
    ],
    expect: ".selected-file-list",
  },
  "upload-duplicate": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [
      ["press", "Upload", { within: ".primary-tabs" }],
      ["press", "Review duplicate", { within: ".upload-jobs" }],
    ],
    expect: ".dialog-content",
  },
  "upload-empty": { overrides: { session: true }, steps: [["press", "Upload", { within: ".primary-tabs" }]] },
  ask: { overrides: { session: true }, setup: WORKSPACE, steps: [["press", "Ask", { within: ".primary-tabs" }]] },
  "ask-answer": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [
      ["press", "Ask", { within: ".primary-tabs" }],
      ["fill", "#question", "When is the launch?"],
      ["click", ".question-composer .button-primary"],
    ],
  },
  "ask-citation": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [
      ["press", "Ask", { within: ".primary-tabs" }],
      ["fill", "#question", "When is the launch?"],
      ["click", ".question-composer .button-primary"],
      ["click", ".citation >> nth=0"],
    ],
  },
  "ask-working": {
    overrides: { session: true },
    setup: `${WORKSPACE} core.on("api_request", (args) => args.operation === "qa_ask" ? new Promise(() => {}) : fake.sampleWorkspaceScript().api_request(args));`,
    steps: [
      ["press", "Ask", { within: ".primary-tabs" }],
      ["fill", "#question", "Summarize the main risks."],
      ["click", ".question-composer .button-primary"],
    ],
  },
  "ask-scope": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [
      ["press", "Ask", { within: ".primary-tabs" }],
      ["click", "#ask-current-scope"],
      ["click", "#ask-scope"],
      ["press", "Document", { role: "option" }],
      ["wait", 400],
    ],
  },
  "ask-scope-list": {
    overrides: { session: true },
    setup: WORKSPACE,
    steps: [
      ["click", ".primary-tabs .tab:nth-child(3)"],
      ["click", "#ask-current-scope"],
      ["click", "#ask-scope"],
    ],
  },
  "compact-notice-quit": {
    overrides: { session: true, compact: true },
    steps: [["emit", "desktop:quit-blocked", { reason: "capture_active" }]],
  },
  "settings-signed-out": { overrides: {}, steps: [["click", ".header-actions button:nth-child(2)"]] },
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
  },
  "compact-notice": {
    overrides: { session: true, compact: true },
    steps: [["emit", "desktop:quit-blocked", { reason: "uploads_active" }]],
  },
  // ---- The recording screens: a scripted recording store behind the core.
  "record-start": {
    overrides: { session: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Weekly sync' }), fake.sampleRecording({ title: 'Kundengespräch mit dem Vertriebsteam über die Quartalsplanung', state: 'ready', recordingId: 'r1' })]",
    ),
    steps: [["emit", "desktop:navigate", { view: "record" }]],
  },
  "record-live": {
    overrides: { session: true },
    setup:
      recordings(`[fake.sampleRecording({ title: 'Design review', state: 'recording', durationMs: 754000, level: 0.6, liveRequested: true,
      markers: [{ id: 'm1', atMs: 61000, label: 'Budget', synced: false }],
      liveTranscript: { state: 'listening', revision: 4, partial: 'and the next step would be', gap: true, reason: null,
        segments: [{ id: 'a', text: 'Let us start with the roadmap.' }, { id: 'b', text: 'The beta opens in March.' }, { id: 'c', text: 'Support needs two more people.' }] } })]`),
    steps: [["emit", "desktop:navigate", { view: "record" }]],
  },
  "record-optimization-failed": {
    overrides: { session: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Interview', asset: null, compression: { state: 'failed', error: 'x', originalBytes: 24128044, optimizedBytes: null } })]",
    ),
    steps: SAVED_RECORDING,
  },
  "record-uploading": {
    overrides: { session: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Interview', state: 'uploading', detailsLocked: true, recordingId: 'r1', transfer: { stage: 'sending', bytesSent: 1048576 }, asset: { format: 'ogg-opus', sizeBytes: 2097152 } })]",
      "{ frozen: true }",
    ),
    steps: SAVED_RECORDING,
  },
  "record-processing": {
    overrides: { session: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Interview', state: 'processing', detailsLocked: true, recordingId: 'r1', processing: { stage: 'transcribing', progressPct: 42.6 } })]",
      "{ frozen: true }",
    ),
    steps: SAVED_RECORDING,
  },
  "record-ready": {
    overrides: { session: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Interview', state: 'ready', detailsLocked: true, recordingId: 'r1', markers: [{ id: 'm1', atMs: 3000, label: 'Decision', synced: false }] })]",
    ),
    steps: SAVED_RECORDING,
  },
  "record-delete": {
    overrides: { session: true },
    setup: recordings("[fake.sampleRecording({ title: 'Interview' })]"),
    steps: [...SAVED_RECORDING, ["click", ".local-record-file-actions .button-danger"]],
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
  },
  "record-strip": {
    overrides: { session: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Design review', state: 'paused', durationMs: 65000 })]",
      "{ frozen: true }",
    ),
    steps: [["emit", "desktop:navigate", { view: "upload" }]],
  },
  "compact-recording": {
    overrides: { session: true, compact: true },
    setup: recordings(
      "[fake.sampleRecording({ title: 'Design review', state: 'recording', durationMs: 65000 })]",
      "{ frozen: true }",
    ),
    steps: [],
  },
};

// A setup that puts a recording store with these recordings behind the core.
function recordings(list, options = "{}") {
  return `const store = fake.recordingScript(${list}, ${options});
    for (const [command, handler] of Object.entries(store.handlers)) core.on(command, handler);`;
}

// Steps name their targets so that exactly one element answers: a selector
// that matches several elements (a hidden copy, a second button) fails the
// scenario instead of pressing whichever comes first.
async function runStep(page, translated, [kind, target, value]) {
  if (kind === "click") await page.locator(target).click();
  else if (kind === "press") {
    const { role = "button", within } = value ?? {};
    const scope = within ? page.locator(within) : page;
    await scope.getByRole(role, { name: translated(target), exact: true }).click();
  } else if (kind === "fill") await page.locator(target).fill(value);
  else if (kind === "wait") await page.waitForTimeout(target);
  else if (kind === "emit")
    await page.evaluate(([event, payload]) => window.__fakeCore.emit(event, payload), [target, value]);
  else throw new Error(`unknown step ${kind}`);
  await page.waitForTimeout(150);
}

/** The catalog text of `key` in `locale` of an export's translation bundle, as the page shows it. */
export async function catalogTexts(exportFolder) {
  const catalogs = JSON.parse(await readFile(path.join(exportFolder, "translations.json"), "utf8")).catalogs;
  return (locale) => (key) => {
    const text = catalogs[locale]?.messages?.[key];
    if (typeof text !== "string") throw new Error(`no ${locale} text for "${key}"`);
    return text;
  };
}

/**
 * Opens a scenario in a new context of `browser` and runs its steps; resolves
 * with the page, its context and the page errors seen so far. `texts` is
 * what catalogTexts gives.
 */
export async function openScenario(browser, origin, texts, scenario, { locale, theme, reducedMotion }) {
  const compact = scenario.overrides.compact === true;
  const context = await browser.newContext({
    viewport: { width: 412, height: compact ? 128 : 700 },
    deviceScaleFactor: 1,
    ...(reducedMotion ? { reducedMotion } : {}),
  });
  context.setDefaultTimeout(10_000);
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
    const translated = texts(locale);
    for (const step of scenario.steps) await runStep(page, translated, step);
    if (scenario.expect) await page.locator(scenario.expect).first().waitFor({ state: "visible" });
    await page.evaluate(() => document.fonts.ready);
  } catch (error) {
    await context.close();
    throw error;
  }
  return { page, context, errors };
}
