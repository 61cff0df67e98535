import { afterEach, describe, expect, it } from "vitest";

import { getAppState } from "../../shared/store";
import {
  bootstrapReply,
  commandError,
  deferred,
  defaultScript,
  sampleSession,
  type FakeCore,
  type FakeHandler,
} from "../../testing/fakeCore";
import {
  byText,
  click,
  emit,
  flush,
  menuEntries,
  notices,
  startPage,
  submit,
  type,
  unmount,
} from "../../testing/render";

afterEach(() => unmount());

type Auth = Record<string, unknown>;

function script(auth: Auth | undefined, handlers: Record<string, FakeHandler> = {}) {
  const reply = bootstrapReply();
  const capabilities = reply.capabilities as Record<string, unknown>;
  if (auth === undefined) delete capabilities.auth;
  else capabilities.auth = auth;
  return { ...defaultScript(reply), ...handlers };
}

const passwordOnly = { enabled: true, passwordLogin: true, providers: {}, turnstileRequired: false };
const both = { enabled: true, passwordLogin: true, providers: { google: true, apple: true }, turnstileRequired: false };
const googleOnly = {
  enabled: true,
  passwordLogin: false,
  providers: { google: true, apple: false },
  turnstileRequired: false,
};

const heading = (page: HTMLElement) => page.querySelector(".auth-shell h1")?.textContent;
const buttons = (page: HTMLElement) =>
  Array.from(page.querySelectorAll(".auth-shell button"), (b) => b.textContent?.trim());

async function signInWith(page: HTMLElement, email: string, password: string) {
  await type(page.querySelector('input[type="email"]'), email);
  await type(page.querySelector('input[autocomplete="current-password"]'), password);
  await submit(page.querySelector("form"));
}

describe("what the screen offers", () => {
  it.each<[string, Auth | undefined, string, boolean, string[]]>([
    ["auth absent", undefined, "Your workspace, close by.", false, []],
    ["sign-in disabled", { ...both, enabled: false }, "Your workspace, close by.", false, []],
    ["password only", passwordOnly, "Your workspace, close by.", true, []],
    [
      "both",
      both,
      "Your workspace, close by.",
      false,
      ["Continue with Google", "Continue with Apple", "Sign in with email"],
    ],
    ["a provider only", googleOnly, "Your workspace, close by.", false, ["Continue with Google"]],
  ])("%s", async (_name, auth, title, form, choices) => {
    const { page } = await startPage(script(auth));
    expect(heading(page)).toBe(title);
    expect(page.querySelector("form") !== null).toBe(form);
    for (const choice of choices) expect(buttons(page)).toContain(choice);
    const unavailable = notices(page).includes("Desktop sign-in is currently unavailable.");
    expect(unavailable).toBe(!form && choices.length === 0);
  });

  it("switches to the e-mail form and back", async () => {
    const { page } = await startPage(script(both));
    await click(byText(page, "Sign in with email", "button"));
    expect(heading(page)).toBe("Sign in with email");
    expect(page.querySelector("form")).not.toBeNull();
    await click(byText(page, "Other sign-in options", "button"));
    expect(page.querySelector("form")).toBeNull();
    expect(buttons(page)).toContain("Continue with Google");
  });
});

describe("password sign-in", () => {
  it("checks the fields, trims the e-mail and signs in", async () => {
    const { core, page } = await startPage(
      script(passwordOnly, { auth_login: () => ({ status: "signed_in", session: sampleSession }) }),
    );
    await signInWith(page, "not an address", "");
    expect(Array.from(page.querySelectorAll(".field-error"), (e) => e.textContent)).toEqual([
      "Enter a valid email address.",
      "Enter your password.",
    ]);
    expect(core.callsOf("auth_login")).toEqual([]);
    await signInWith(page, "  mina@example.com ", "secret");
    expect(core.callsOf("auth_login")).toEqual([{ request: { email: "mina@example.com", password: "secret" } }]);
    expect(getAppState().session).toEqual(sampleSession);
    expect(page.querySelector(".auth-shell")).toBeNull();
  });

  it.each<[string, unknown, string]>([
    [
      "wrong password",
      commandError("invalid_credentials", "Invalid email or password.", 401),
      "The email or password is incorrect.",
    ],
    [
      "a reply without a session",
      { status: "signed_in" },
      "Sign-in did not return a usable session. Please try again.",
    ],
  ])("%s shows the error and keeps the password", async (_name, outcome, text) => {
    const { page } = await startPage(
      script(passwordOnly, {
        auth_login: () => {
          if ((outcome as { code?: string }).code) throw outcome;
          return outcome;
        },
      }),
    );
    await signInWith(page, "mina@example.com", "secret");
    expect(notices(page)).toEqual([text]);
    const kept = (page.querySelector('input[autocomplete="current-password"]') as HTMLInputElement).value;
    expect(kept).toBe((outcome as { code?: string }).code ? "secret" : "");
  });

  it("needs the security check first, and again after a failed sign-in", async () => {
    const { core, page } = await startPage(
      script(
        { ...passwordOnly, turnstileRequired: true },
        {
          auth_challenge: () => ({ verified: true }),
          auth_login: () => {
            throw commandError("invalid_credentials", "x", 401);
          },
        },
      ),
    );
    const signInButton = () => byText(page, "Sign in", "button") as HTMLButtonElement;
    expect(signInButton().disabled).toBe(true);
    await click(byText(page, "Complete security check", "button"));
    expect(notices(page)).toContain("Security check complete. You can sign in.");
    expect(signInButton().disabled).toBe(false);
    await signInWith(page, "mina@example.com", "secret");
    expect(core.callsOf("auth_login")).toHaveLength(1);
    expect(signInButton().disabled).toBe(true);
  });

  it("lists several workspaces; Use another account resets without a command", async () => {
    const { core, page } = await startPage(
      script(passwordOnly, {
        auth_login: () => ({
          requiresWorkspaceSelection: true,
          selectionToken: "sel-1",
          workspaces: [
            { id: "w1", name: "Northwind", role: "owner", plan: "Team" },
            { id: "w2", name: "Contoso", role: "", plan: "" },
          ],
        }),
      }),
    );
    await signInWith(page, "mina@example.com", "secret");
    expect(heading(page)).toBe("Choose your workspace");
    const choices = Array.from(page.querySelectorAll(".workspace-choice"), (b) => [
      b.getAttribute("aria-label"),
      b.textContent,
    ]);
    expect(choices).toEqual([
      ["Northwind, owner · Team", "Northwind owner · Team"],
      ["Contoso, Member", "Contoso Member"],
    ]);
    const before = core.calls.length;
    await click(byText(page, "Use another account", "button"));
    expect(core.calls.length).toBe(before);
    expect(page.querySelector("form")).not.toBeNull();
    expect((page.querySelector('input[type="email"]') as HTMLInputElement).value).toBe("");
  });
});

describe("browser sign-in", () => {
  it.each<[string, string, "info" | "error"]>([
    ["desktop_oauth_cancelled", "Browser sign-in cancelled.", "info"],
    ["oauth_expired", "Browser sign-in expired. Please start again.", "error"],
    ["desktop_oauth_denied", "Sign-in was declined. Try again or choose another sign-in method.", "error"],
    ["provider_not_configured", "This sign-in provider is not available. Choose another sign-in method.", "error"],
    ["desktop_oauth_failed", "Browser sign-in could not be completed. Please try again.", "error"],
    ["browser_unavailable", "Something went wrong. Please try again.", "error"],
  ])("a failure %s", async (code, text, tone) => {
    const { page } = await startPage(
      script(googleOnly, {
        auth_oauth_start: () => {
          throw commandError(code, "The system browser could not be opened.");
        },
      }),
    );
    await click(byText(page, "Continue with Google", "button"));
    expect(page.querySelector(`.notice-${tone}`)?.textContent).toBe(text);
    expect(buttons(page)).toContain("Continue with Google");
  });

  it("a cancel drops the late reply; a failed cancel keeps the sign-in running", async () => {
    const started = deferred();
    let cancelFails = true;
    const { core, page } = await startPage(
      script(googleOnly, {
        auth_oauth_start: () => started.promise,
        auth_oauth_cancel: () => {
          if (cancelFails) throw commandError("native_state_unavailable", "x");
          return null;
        },
      }),
    );
    await click(byText(page, "Continue with Google", "button"));
    expect(heading(page)).toBe("Continue in your browser");
    await click(byText(page, "Cancel sign-in", "button"));
    expect(notices(page)).toEqual([
      "Could not confirm cancellation. Try cancelling again before starting another sign-in.",
    ]);
    expect(heading(page)).toBe("Continue in your browser");
    cancelFails = false;
    await click(byText(page, "Cancel sign-in", "button"));
    expect(notices(page)).toEqual(["Browser sign-in cancelled."]);
    expect(core.callsOf("auth_oauth_cancel")).toHaveLength(2);
    started.resolve({ status: "signed_in", session: sampleSession });
    await flush();
    expect(getAppState().session).toBeNull();
    expect(buttons(page)).toContain("Continue with Google");
  });

  it("leaving the screen while signed out cancels the browser sign-in in the core", async () => {
    const { core, page } = await startPage(script(googleOnly, { auth_oauth_start: () => new Promise(() => {}) }));
    await click(byText(page, "Continue with Google", "button"));
    await click(page.querySelector('[aria-label="Settings"]'));
    expect(page.querySelector(".auth-shell")).toBeNull();
    expect(core.callsOf("auth_oauth_cancel")).toHaveLength(1);
  });

  it("leaving during a security check cancels the check", async () => {
    const { core, page } = await startPage(
      script({ ...passwordOnly, turnstileRequired: true }, { auth_challenge: () => new Promise(() => {}) }),
    );
    await click(byText(page, "Complete security check", "button"));
    await click(page.querySelector('[aria-label="Settings"]'));
    expect(core.callsOf("auth_challenge_cancel")).toHaveLength(1);
    expect(core.callsOf("auth_oauth_cancel")).toHaveLength(0);
  });

  it("a workspace list from a browser sign-in is blocked when its cancel fails", async () => {
    let cancelFails = true;
    const { core, page } = await startPage(
      script(googleOnly, {
        auth_oauth_start: () => ({
          requiresWorkspaceSelection: true,
          selectionToken: "s",
          workspaces: [{ id: "w1", name: "A", role: "member" }],
        }),
        auth_oauth_cancel: () => {
          if (cancelFails) throw commandError("x", "y");
          return null;
        },
        auth_select_workspace: () => ({ status: "signed_in", session: sampleSession }),
      }),
    );
    await click(byText(page, "Continue with Google", "button"));
    await click(byText(page, "Use another account", "button"));
    expect(notices(page)).toEqual(["Could not cancel the previous sign-in. Choose Use another account to retry."]);
    expect((page.querySelector(".workspace-choice") as HTMLButtonElement).disabled).toBe(true);
    cancelFails = false;
    await click(byText(page, "Use another account", "button"));
    expect(buttons(page)).toContain("Continue with Google");
    expect(core.callsOf("auth_select_workspace")).toEqual([]);
  });

  it("a workspace chosen signs in to it", async () => {
    const { core, page } = await startPage(
      script(googleOnly, {
        auth_oauth_start: () => ({
          requiresWorkspaceSelection: true,
          selectionToken: "s-9",
          workspaces: [{ id: "w1", name: "A", role: "member" }],
        }),
        auth_select_workspace: () => ({ status: "signed_in", session: sampleSession }),
      }),
    );
    await click(byText(page, "Continue with Google", "button"));
    await click(page.querySelector(".workspace-choice"));
    expect(core.callsOf("auth_select_workspace")).toEqual([{ request: { workspaceId: "w1", selectionToken: "s-9" } }]);
    expect(getAppState().session).toEqual(sampleSession);
    expect(core.callsOf("auth_oauth_cancel")).toEqual([]);
  });
});

describe("the start-up warning", () => {
  const restoreFailed = commandError("unauthenticated", "Your session has expired. Sign in again.", 401);

  it.each<[string, (core: FakeCore, page: HTMLElement) => Promise<void>]>([
    [
      "a sign-out from the menu",
      async (_core, page) => {
        await menuEntries(page);
        await click(byText(document.body, "Log out", ".menu-item"));
      },
    ],
    ["a session that ends by itself", (core) => emit(core, "desktop:session", { session: null })],
  ])("shows for its start-up only, not after a sign-in and %s", async (_name, endSession) => {
    const reply = bootstrapReply({ warning: restoreFailed });
    (reply.capabilities as Record<string, unknown>).auth = passwordOnly;
    const { core, page } = await startPage({
      ...defaultScript(reply),
      auth_login: () => ({ status: "signed_in", session: sampleSession }),
      auth_logout: () => ({ session: null, remoteRevoked: true, warning: null }),
    });
    expect(notices(page)).toEqual([restoreFailed.message]);
    await signInWith(page, "mina@example.com", "secret");
    expect(page.querySelector(".auth-shell")).toBeNull();
    await endSession(core, page);
    expect(page.querySelector(".auth-shell")).not.toBeNull();
    expect(notices(page)).toEqual([]);
  });
});
