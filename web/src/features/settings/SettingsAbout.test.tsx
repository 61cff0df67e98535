import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { getAppState } from "../../shared/store";
import { bootstrapReply, commandError, defaultScript, sampleSession, type FakeHandler } from "../../testing/fakeCore";
import { byLabel, byText, click, emit, flush, notices, startPage, unmount } from "../../testing/render";

afterEach(() => unmount());

async function openSettings(handlers: Record<string, FakeHandler> = {}, overrides: Record<string, unknown> = {}) {
  const started = await startPage({ ...defaultScript(bootstrapReply(overrides)), ...handlers });
  await emit(started.core, "desktop:navigate", { view: "settings" });
  return started;
}

/** A key as the browser sends it: to whatever has the focus now. */
async function press(key: string) {
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(
      new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }),
    );
  });
  await flush();
}

async function choose(page: HTMLElement, selectId: string, label: string) {
  await click(page.querySelector(`#${selectId}`));
  await click(byText(document.body, label, '[role="option"]'));
}

describe("Settings", () => {
  it.each<[string, Record<string, unknown>, string]>([
    ["signed out, to the sign-in screen", {}, "Back"],
    ["signed in, to the Activity view", { session: sampleSession }, "Activity"],
  ])("the back link names where it leads: %s", async (_name, overrides, label) => {
    const { page } = await openSettings({}, overrides);
    expect(page.querySelector(".back-link")?.textContent).toBe(label);
  });

  it("on this platform disables the switches the core cannot serve", async () => {
    const { page } = await openSettings();
    const disabled = (id: string) => (page.querySelector(`#${id}`) as HTMLButtonElement).disabled;
    for (const id of [
      "keep-on-top",
      "launch-at-login",
      "notification-meetingReminders",
      "notification-captureFinished",
      "notification-attention",
    ]) {
      expect(disabled(id)).toBe(true);
    }
    expect(disabled("app-language")).toBe(false);
    expect(disabled("theme")).toBe(false);
    expect(page.querySelector(".account-summary")).toBeNull();
  });

  it("saves the whole preferences and shows what the core saved", async () => {
    const { core, page } = await openSettings({
      desktop_set_preferences: (args) => ({ ...(args.preferences as object), theme: "light" }),
    });
    await choose(page, "theme", "Dark");
    expect(core.callsOf("desktop_set_preferences")).toEqual([
      {
        preferences: {
          locale: "system",
          theme: "dark",
          pinned: false,
          compact: false,
          launchAtLogin: false,
          notifications: { meetingReminders: true, captureFinished: true, attention: true },
        },
      },
    ]);
    expect(getAppState().preferences.theme).toBe("light");
    expect(document.documentElement.dataset.theme).toBe("light");
  });

  it("shows a change at once and puts it back when the save fails", async () => {
    let release: (() => void) | null = null;
    const { page } = await openSettings({
      desktop_set_preferences: () =>
        new Promise((_resolve, reject) => {
          release = () => reject(commandError("preferences_invalid", "Lumivare could not save its local preferences."));
        }),
    });
    await choose(page, "app-language", "Deutsch");
    expect(getAppState().preferences.locale).toBe("de-DE");
    expect(document.documentElement.lang).toBe("de-DE");
    expect((page.querySelector("#theme") as HTMLButtonElement).disabled).toBe(true);
    release!();
    await click(page.querySelector(".page-heading h1"));
    expect(getAppState().preferences.locale).toBe("system");
    expect(document.documentElement.lang).toBe("en-US");
    expect(notices(page)).toEqual(["Something went wrong. Please try again."]);
  });

  // WebKit, the desktop's engine, moves the focus off a control to the
  // body once it is disabled, as every control is while a save runs; the
  // fake core takes the focus away itself when the save reaches it.
  it.each<[string, string, () => Promise<void>]>([
    [
      "the Theme list, chosen by keys",
      "theme",
      async () => {
        await press("ArrowDown");
        await press("ArrowDown");
        await press("Enter");
      },
    ],
    ["the Launch at login switch", "launch-at-login", () => click(document.activeElement)],
  ])("%s keeps the focus once its change is saved", async (_name, id, change) => {
    let release: (() => void) | null = null;
    const { page } = await openSettings(
      {
        desktop_set_preferences: (args) => {
          (document.activeElement as HTMLElement | null)?.blur();
          return new Promise((resolve) => {
            release = () => resolve(args.preferences);
          });
        },
      },
      { capabilities: { ...(bootstrapReply().capabilities as object), autostart: true } },
    );
    const control = page.querySelector<HTMLButtonElement>(`#${id}`)!;
    act(() => control.focus());
    await change();
    expect(control.disabled).toBe(true);
    expect(document.activeElement).toBe(document.body);
    await act(async () => release!());
    await flush();
    expect(control.disabled).toBe(false);
    expect(document.activeElement).toBe(control);
  });

  it("Match system stores the system locale", async () => {
    const { core, page } = await openSettings(
      {},
      {
        preferences: { ...(bootstrapReply().preferences as object), locale: "fr-FR" },
      },
    );
    await choose(page, "app-language", "Selon le système");
    expect((core.callsOf("desktop_set_preferences")[0]!.preferences as { locale: string }).locale).toBe("system");
  });

  it.each<[string, string, string]>([
    ["en-US", "linux", "Control+Shift+9"],
    ["de-DE", "linux", "Strg+Umschalt+9"],
    ["fr-FR", "macos", "Commande+Maj+9"],
  ])("the shortcut's keys are read as shown, in the language shown (%s, %s)", async (locale, platform, spoken) => {
    const { page } = await openSettings(
      {},
      {
        platform,
        preferences: { ...(bootstrapReply().preferences as object), locale },
        capabilities: { ...(bootstrapReply().capabilities as object), globalShortcut: true },
      },
    );
    const keys = page.querySelector<HTMLElement>(".shortcut-keys")!;
    // What a screen reader reads: a name given to the keys, else their text.
    expect(keys.getAttribute("aria-label") ?? keys.textContent).toBe(spoken);
    expect([...keys.querySelectorAll("kbd")].map((key) => key.textContent)).toEqual(spoken.split("+"));
  });

  it.each<[string, unknown, string]>([
    ["clean", null, ""],
    [
      "refused revocation",
      "Signed out on this device. Could not revoke the cloud session. Revoke it from account security when you reconnect.",
      "Signed out on this device. Could not revoke the cloud session. Revoke it from account security when you reconnect.",
    ],
  ])("Log out (%s)", async (_name, warning, notice) => {
    const { page } = await openSettings(
      { auth_logout: () => ({ session: null, remoteRevoked: warning === null, warning }) },
      { session: sampleSession },
    );
    expect(byText(page, "Mina Okafor", "strong")).not.toBeNull();
    expect(byText(page, "Team", ".badge")).not.toBeNull();
    await click(byText(page, "Log out", "button"));
    expect(getAppState().session).toBeNull();
    expect(getAppState().signOutNotice).toBe(notice);
    expect(page.querySelector(".auth-shell")).not.toBeNull();
  });
});

describe("About", () => {
  const cases: Array<[string, unknown, string, string]> = [
    [
      "up to date",
      { status: "up_to_date", version: "1.0.0", message: "You are using the latest eligible version." },
      "success",
      "You are using the latest eligible version.",
    ],
    [
      "available, message no key",
      {
        status: "available",
        version: "1.2.0",
        message: "Lumivare 1.2.0 is available. Install it using the latest Lumivare installer.",
      },
      "info",
      "Version 1.2.0 is available.",
    ],
    ["not configured", { status: "not_configured", version: "1.0.0" }, "info", "Updates are installed manually."],
    ["something else", { status: "odd" }, "info", "Update status is unavailable."],
  ];
  it.each(cases)("check: %s", async (_name, reply, tone, text) => {
    const { page } = await startPage({ ...defaultScript(), desktop_check_updates: () => reply });
    await click(byLabel(page, "Application menu"));
    await click(byText(document.body, "About Lumivare", ".menu-item"));
    await click(byText(page, "Check for updates", "button"));
    expect(page.querySelector(`.notice-${tone}`)?.textContent).toBe(text);
  });

  it("a failed check shows the error and no result, and a later check clears it", async () => {
    let fail = true;
    const { core, page } = await startPage({
      ...defaultScript(),
      desktop_check_updates: () => {
        if (fail)
          throw commandError(
            "update_check_failed",
            "The update service could not be reached or returned an invalid response. Try again later.",
          );
        return { status: "up_to_date" };
      },
    });
    await emit(core, "desktop:navigate", { view: "about" });
    await click(byText(page, "Check for updates", "button"));
    expect(page.querySelectorAll(".notice-error")).toHaveLength(1);
    fail = false;
    await click(byText(page, "Check for updates", "button"));
    expect(notices(page)).toEqual(["You are using the latest eligible version."]);
  });

  it.each<[string, string]>([
    ["Check for updates", "desktop_check_updates"],
    ["Licenses", "desktop_open_licenses"],
  ])("%s keeps the focus once it has run", async (label, command) => {
    let release: (() => void) | null = null;
    const { core, page } = await startPage({
      ...defaultScript(),
      // The engine takes the focus off the button it disables.
      [command]: () => {
        (document.activeElement as HTMLElement | null)?.blur();
        return new Promise((resolve) => {
          release = () => resolve({ status: "up_to_date" });
        });
      },
    });
    await emit(core, "desktop:navigate", { view: "about" });
    const button = byText(page, label, "button")!;
    act(() => button.focus());
    await click(button);
    expect(document.activeElement).toBe(document.body);
    await act(async () => release!());
    await flush();
    expect(document.activeElement).toBe(button);
  });

  it.each<[string, unknown, string]>([
    ["a 40-character revision", "0123456789abcdef0123456789abcdef01234567", "0123456789ab"],
    ["unknown", "unknown", "Unavailable"],
    ["missing", undefined, "Unavailable"],
  ])("build details with %s", async (_name, buildSha, shown) => {
    const { page } = await startPage(defaultScript(bootstrapReply({ buildSha, platform: "Linux" })));
    await click(byLabel(page, "Application menu"));
    await click(byText(document.body, "About Lumivare", ".menu-item"));
    const details = Array.from(page.querySelectorAll(".about-details dd"), (dd) => dd.textContent);
    expect(details).toEqual(["Linux", shown]);
    // Closed at first, behind a button that a screen reader can tell is collapsed.
    const toggle = byText(page, "Build details", "button")!;
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    const region = document.getElementById(toggle.getAttribute("aria-controls")!)!;
    expect([region.hidden, region.contains(page.querySelector(".about-details"))]).toEqual([true, true]);
    expect(byText(page, "Back", "button")).not.toBeNull();
  });
});
