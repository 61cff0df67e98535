import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { testBundle } from "../testing/bundle";
import { bootstrapReply, commandError, defaultScript, sampleSession } from "../testing/fakeCore";
import {
  byLabel,
  byText,
  click,
  emit,
  freshPage,
  menuEntries,
  notices,
  render,
  startPage,
  unmount,
} from "../testing/render";
import { DesktopApp } from "./DesktopApp";
import { appStore, getAppState } from "../shared/store";

afterEach(() => unmount());

const signedIn = (preferences: Record<string, unknown> = {}) =>
  defaultScript(
    bootstrapReply({
      session: sampleSession,
      preferences: { ...(bootstrapReply().preferences as object), ...preferences },
    }),
  );

describe("start-up", () => {
  it("outside the desktop shell shows the launch error and calls nothing", async () => {
    freshPage();
    const page = await render(<DesktopApp loadTranslations={async () => null} />);
    expect(notices(page)).toEqual(["Open the installed Lumivare desktop app to sign in securely."]);
    expect(byText(page, "Try again", "button")).toBeNull();
  });

  it("shows a bootstrap failure with a retry that keeps the launch screen until it succeeds", async () => {
    const script = defaultScript();
    let attempts = 0;
    const reply = script.desktop_bootstrap!;
    script.desktop_bootstrap = (args) => {
      attempts += 1;
      if (attempts < 3)
        throw commandError(
          "native_state_unavailable",
          "Lumivare could not access its local state. Restart the application and try again.",
        );
      return reply(args);
    };
    const { page } = await startPage(script);
    expect(byText(page, "Your companion is close by.", "h1")).not.toBeNull();
    // The core's text is no catalog key: it is never shown as it came.
    expect(notices(page)).toEqual(["Something went wrong. Please try again."]);
    await click(byText(page, "Try again", "button"));
    expect(byText(page, "Your companion is close by.", "h1")).not.toBeNull();
    await click(byText(page, "Try again", "button"));
    expect(page.querySelector(".auth-shell")).not.toBeNull();
  });

  it("a retry is busy while its bootstrap runs: presses meanwhile start no other", async () => {
    const script = defaultScript();
    const reply = script.desktop_bootstrap!;
    let attempts = 0;
    let answer: () => void = () => {};
    script.desktop_bootstrap = (args) => {
      attempts += 1;
      if (attempts === 1) throw commandError("native_state_unavailable", "unavailable");
      return new Promise((resolve) => (answer = () => resolve(reply(args))));
    };
    const { page } = await startPage(script);
    const retry = byText(page, "Try again", "button") as HTMLButtonElement;
    // Both presses land before the page renders again.
    await act(async () => {
      retry.click();
      retry.click();
    });
    expect(attempts).toBe(2);
    expect([retry.disabled, retry.getAttribute("aria-busy")]).toEqual([true, "true"]);
    await click(retry);
    expect(attempts).toBe(2);
    await act(async () => answer());
    expect(page.querySelector(".auth-shell")).not.toBeNull();
  });

  it("returns a signed-out window with a stored compact form to the full form", async () => {
    const script = defaultScript(
      bootstrapReply({ preferences: { ...(bootstrapReply().preferences as object), compact: true } }),
    );
    const { core, page } = await startPage(script);
    expect(core.callsOf("desktop_set_compact")).toEqual([{ compact: false }]);
    expect(getAppState().preferences.compact).toBe(false);
    expect(page.querySelector(".is-compact")).toBeNull();
    expect(page.querySelector(".auth-shell")).not.toBeNull();
  });

  it("opens signed in with a stored compact form directly compact", async () => {
    const { core, page } = await startPage(signedIn({ compact: true }));
    expect(page.querySelector(".desktop-shell.is-compact")).not.toBeNull();
    expect(page.querySelector<HTMLElement>(".expanded-shell")!.hidden).toBe(true);
    expect(core.callsOf("desktop_set_compact")).toEqual([]);
  });

  it("sends the stored theme, not the default, and every later change", async () => {
    const { core } = await startPage(signedIn({ theme: "dark" }));
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(core.callsOf("desktop_set_theme")).toEqual([{ theme: "dark" }]);
    await act(async () => appStore.setPreferences({ ...getAppState().preferences, theme: "light" }));
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(core.callsOf("desktop_set_theme")).toEqual([{ theme: "dark" }, { theme: "light" }]);
  });

  it("sets only the root attribute before the bootstrap reply", async () => {
    const script = defaultScript();
    let answer: (reply: unknown) => void = () => {};
    script.desktop_bootstrap = () => new Promise((resolve) => (answer = resolve));
    const { core } = await startPage(script);
    expect(document.documentElement.dataset.theme).toBe("system");
    expect(core.callsOf("desktop_set_theme")).toEqual([]);
    await act(async () => answer(bootstrapReply()));
    expect(core.callsOf("desktop_set_theme")).toEqual([{ theme: "system" }]);
  });

  it("keeps the header a banner of its own, outside the main content, in every state", async () => {
    const script = defaultScript();
    let answer: (reply: unknown) => void = () => {};
    script.desktop_bootstrap = () => new Promise((resolve) => (answer = resolve));
    const { page } = await startPage(script);
    const landmarks = () => {
      const mains = page.querySelectorAll("main");
      const header = page.querySelector("header.app-header");
      return [mains.length, header !== null && header.closest("main, article, aside, nav, section") === null];
    };
    // While loading, then signed out, then signed in and compact.
    expect(landmarks()).toEqual([1, true]);
    expect(page.querySelector("main")!.textContent).toContain("Opening your companion…");
    await act(async () => answer(bootstrapReply()));
    expect(landmarks()).toEqual([1, true]);
    const { page: compactPage } = await startPage(signedIn({ compact: true }));
    expect([compactPage.querySelectorAll("main").length, compactPage.querySelector("main .compact-content")]).toEqual([
      1,
      expect.anything(),
    ]);
    expect(compactPage.querySelector("header.app-header")!.closest("main")).toBeNull();
  });

  it.each<[string, string]>([
    ["en-US", "Open Lumivare in your browser"],
    ["de-DE", "Lumivare öffnen, Lumivare im Browser öffnen"],
    ["hi-IN", "अपने ब्राउज़र में Lumivare खोलें"],
  ])("the footer link's name holds the words it shows (%s)", async (locale, name) => {
    const { page } = await startPage(signedIn({ locale }));
    const link = page.querySelector<HTMLElement>(".app-footer button")!;
    expect(link.getAttribute("aria-label")).toBe(name);
    expect(link.getAttribute("aria-label")).toContain(link.textContent!.trim());
  });

  it("applies the locale to the root and tells the core", async () => {
    const { core, page } = await startPage(signedIn({ locale: "ar-SA" }));
    expect(document.documentElement.lang).toBe("ar-SA");
    expect(document.documentElement.dir).toBe("rtl");
    expect(core.callsOf("desktop_set_effective_locale")).toEqual([{ locale: "ar-SA" }]);
    const arabic = testBundle().catalogs["ar-SA"]!.messages;
    expect(byText(page, arabic["Open Lumivare"]!, "button")).not.toBeNull();
  });
});

describe("the core's events", () => {
  it("desktop:navigate while compact shows the view in the full form", async () => {
    const { core, page } = await startPage(signedIn({ compact: true }));
    await emit(core, "desktop:navigate", { view: "record" });
    expect(page.querySelector(".is-compact")).toBeNull();
    expect(getAppState().view).toBe("record");
    expect(getAppState().preferences.compact).toBe(false);
    expect(page.querySelector<HTMLElement>('[data-view="record"]')!.hidden).toBe(false);
  });

  it("desktop:session with a notice shows it translated on the sign-in screen", async () => {
    const { core, page } = await startPage(signedIn({ locale: "fr-FR" }));
    await emit(core, "desktop:session", {
      session: null,
      notice: "Your session ended. Saved recordings remain on this device.",
    });
    const french = testBundle().catalogs["fr-FR"]!.messages;
    expect(page.querySelector(".auth-shell")).not.toBeNull();
    expect(notices(page)).toContain(french["Your session ended. Saved recordings remain on this device."]);
  });

  it("a session that ends by itself while compact leaves the compact form as a sign-out does", async () => {
    const { core, page } = await startPage(signedIn({ compact: true }));
    const notice = "Your session ended. Saved recordings remain on this device.";
    await emit(core, "desktop:session", { session: null, notice });
    expect(page.querySelector(".is-compact")).toBeNull();
    expect(page.querySelector(".auth-shell")).not.toBeNull();
    expect(page.querySelector<HTMLElement>(".expanded-shell")!.hidden).toBe(false);
    expect(notices(page)).toContain(notice);
    expect(core.callsOf("desktop_set_compact")).toEqual([{ compact: false }]);
    expect(getAppState().preferences.compact).toBe(false);
  });

  it.each<[string, unknown, string]>([
    [
      "capture_active",
      { reason: "capture_active" },
      "Stop and save your recording before quitting. You can hide the companion while recording.",
    ],
    ["uploads_active", { reason: "uploads_active" }, "An upload is still active. Finish or cancel it before quitting."],
  ])("desktop:quit-blocked %s shows its notice", async (_name, payload, text) => {
    const { core, page } = await startPage(signedIn());
    await emit(core, "desktop:quit-blocked", payload);
    expect(page.querySelector(".shell-notice")?.textContent).toBe(text);
  });

  it("desktop:window-error shows only a known text", async () => {
    const { core, page } = await startPage(signedIn());
    const known = "Could not expand the companion. Try expanding it again before opening this view.";
    await emit(core, "desktop:window-error", { message: known });
    expect(page.querySelector(".shell-notice")?.textContent).toBe(known);
    await emit(core, "desktop:window-error", { message: "GDK: window 0x3a00007 vanished" });
    expect(page.querySelector(".shell-notice")?.textContent).toBe("Something went wrong. Please try again.");
  });

  it("desktop:check-updates opens About and runs one check, whatever the updates flag says", async () => {
    const reply = bootstrapReply();
    (reply.capabilities as Record<string, unknown>).updates = false;
    const script = defaultScript(reply);
    script.desktop_check_updates = () => ({
      status: "not_configured",
      version: "1.0.0",
      message: "Updates for this version are installed manually.",
    });
    const { core, page } = await startPage(script);
    await emit(core, "desktop:navigate", { view: "about" });
    await emit(core, "desktop:check-updates");
    expect(core.callsOf("desktop_check_updates")).toHaveLength(1);
    expect(page.querySelector(".about-view")).not.toBeNull();
    expect(notices(page)).toEqual(["Updates for this version are installed manually."]);
    expect(getAppState().updateCheckPending).toBe(false);
  });

  it("removes its listeners when the frame goes away", async () => {
    const { core } = await startPage(signedIn());
    expect(core.listenerCount("desktop:session")).toBe(1);
    expect(core.listenerCount("desktop:uploads")).toBe(0);
    unmount();
    await Promise.resolve();
    expect(core.listenerCount("desktop:session")).toBe(0);
  });
});

describe("header and menu", () => {
  it.each<[string, boolean, string[]]>([
    ["signed out", false, ["About Lumivare", "Settings", "Check for updates", "Quit Lumivare"]],
    [
      "signed in",
      true,
      ["Record audio", "About Lumivare", "Settings", "Check for updates", "Log out", "Quit Lumivare"],
    ],
  ])("the menu %s", async (_name, withSession, entries) => {
    const { page } = await startPage(withSession ? signedIn() : defaultScript());
    expect(await menuEntries(page)).toEqual(entries);
    expect(byLabel(page, "Collapse companion") !== null).toBe(withSession);
  });

  it.each<[string, unknown, boolean]>([
    ["false", false, true],
    ["missing", undefined, false],
  ])("the pin button with pin %s", async (_name, pin, disabled) => {
    const reply = bootstrapReply();
    const capabilities = reply.capabilities as Record<string, unknown>;
    if (pin === undefined) delete capabilities.pin;
    else capabilities.pin = pin;
    const { page } = await startPage(defaultScript(reply));
    expect((byLabel(page, "Keep companion on top") as HTMLButtonElement).disabled).toBe(disabled);
  });

  it.each<[string, unknown, string[]]>([
    ["a clean sign-out shows no notice", null, []],
    [
      "a refused revocation shows the warning",
      "Signed out on this device. Could not revoke the cloud session. Revoke it from account security when you reconnect.",
      [
        "Signed out on this device. Could not revoke the cloud session. Revoke it from account security when you reconnect.",
      ],
    ],
  ])("menu sign-out: %s", async (_name, warning, shown) => {
    const script = signedIn({ compact: true });
    script.auth_logout = () => ({ session: null, remoteRevoked: warning === null, warning });
    const { core, page } = await startPage(script);
    await menuEntries(page);
    await click(byText(document.body, "Log out", ".menu-item"));
    expect(page.querySelector(".auth-shell")).not.toBeNull();
    expect(notices(page)).toEqual(shown);
    expect(core.callsOf("desktop_set_compact")).toEqual([{ compact: false }]);
    expect(page.querySelector(".is-compact")).toBeNull();
  });

  it("a failed header action shows the notice until a successful one clears it", async () => {
    const script = signedIn();
    let fail = true;
    script.desktop_set_compact = () => {
      if (fail)
        throw commandError(
          "window_unavailable",
          "The companion window could not be updated. Try opening Lumivare again.",
        );
      return null;
    };
    const { page } = await startPage(script);
    await click(byLabel(page, "Collapse companion"));
    expect(page.querySelector(".shell-notice")).not.toBeNull();
    expect(page.querySelector(".is-compact")).toBeNull();
    fail = false;
    await click(byLabel(page, "Collapse companion"));
    expect(page.querySelector(".is-compact")).not.toBeNull();
    expect(page.querySelector(".shell-notice")).toBeNull();
  });

  it("the footer opens the dashboard signed in and the login page signed out", async () => {
    const { core, page } = await startPage(signedIn());
    await click(byText(page, "Open Lumivare", "button"));
    expect(core.callsOf("desktop_open_web")).toEqual([{ path: "/dashboard" }]);
    const out = await startPage(defaultScript());
    await click(byText(out.page, "Open Lumivare", "button"));
    expect(out.core.callsOf("desktop_open_web")).toEqual([{ path: "/login" }]);
  });
});

describe("the signed-in sections", () => {
  it("are made at once, hidden unless current, and made again for another account", async () => {
    const { core, page } = await startPage(signedIn());
    const sections = () => Array.from(page.querySelectorAll<HTMLElement>(".view-section"));
    expect(sections().map((section) => [section.dataset.view, section.hidden])).toEqual([
      ["activity", false],
      ["record", true],
      ["upload", true],
      ["ask", true],
    ]);
    const first = sections();
    await emit(core, "desktop:session", { session: { ...sampleSession, accountId: "acct-2" } });
    expect(sections().every((section, index) => section !== first[index])).toBe(true);
  });
});
