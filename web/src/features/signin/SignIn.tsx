// The sign-in screen: password sign-in (behind the service's security check
// when it asks for one), browser sign-in with a provider, and the choice of
// a workspace. One operation runs at a time; a generation counter makes the
// replies of superseded or cancelled operations harmless.

import { useEffect, useId, useReducer, useRef, type FormEvent } from "react";

import { invoke, openWeb } from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { sessionFromReply } from "../../shared/session";
import { appStore, getAppState, useAppStore } from "../../shared/store";
import type { AuthCapabilities } from "../../shared/types";
import { Button } from "../../components/Button";
import { AppleMark, GoogleMark, Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { TextField } from "../../components/TextField";
import { Wordmark } from "../../components/Wordmark";
import { translate, useI18nVersion } from "../../i18n/translate";
import { initialSignIn, signInReducer, type FieldErrors, type Provider, type Workspace } from "./signInState";

type OperationKind = "password" | "oauth" | "oauth-cancel" | "challenge" | "challenge-cancel" | "workspace";
interface OperationGuard {
  mounted: boolean;
  generation: number;
  kind: OperationKind | null;
  /** The pending workspace selection came from a browser sign-in. */
  browserSelection: boolean;
}

const PROVIDER_NAMES: Readonly<Record<Provider, string>> = { google: "Google", apple: "Apple" };
const EMAIL_SYNTAX = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const OAUTH_ERRORS: ReadonlyArray<[readonly string[], string]> = [
  [["oauth_expired", "desktop_oauth_expired"], "Browser sign-in expired. Please start again."],
  [
    ["access_denied", "oauth_access_denied", "desktop_oauth_denied"],
    "Sign-in was declined. Try again or choose another sign-in method.",
  ],
  [
    ["oauth_unavailable", "desktop_oauth_unavailable", "provider_not_configured"],
    "This sign-in provider is not available. Choose another sign-in method.",
  ],
  [["oauth_failed", "desktop_oauth_failed"], "Browser sign-in could not be completed. Please try again."],
];

function errorCode(error: unknown): string {
  const code = typeof error === "object" && error !== null ? (error as { code?: unknown }).code : undefined;
  return typeof code === "string" ? code : "";
}

export function offeredProviders(auth: AuthCapabilities | undefined): Provider[] {
  if (auth?.enabled !== true) return [];
  return (["google", "apple"] as const).filter((name) => auth.providers?.[name] === true);
}

export function SignIn({ showBrand = false }: { showBrand?: boolean }) {
  useI18nVersion();
  const auth = useAppStore((state) => state.bootstrap?.capabilities?.auth);
  const warning = useAppStore((state) => state.bootstrap?.warning);
  const signOutNotice = useAppStore((state) => state.signOutNotice);

  const [state, dispatch] = useReducer(signInReducer, initialSignIn);
  const { email, password, passwordVisible, busy, error, info, emailChosen, fieldErrors, stage } = state;
  const checkState = state.check;
  const waitingProvider = stage.kind === "browser" ? stage.provider : null;
  const workspaces = stage.kind === "workspaces" ? stage.workspaces : [];
  const selectionBlocked = stage.kind === "workspaces" && stage.blocked;
  const cancellingSignIn = stage.kind !== "options" && stage.cancelling;

  const guard = useRef<OperationGuard>({ mounted: false, generation: 0, kind: null, browserSelection: false });
  // What the clean-up on leaving needs to know, as of the last render.
  const listing = useRef(false);
  listing.current = workspaces.length > 0;
  const emailId = useId();
  const passwordId = useId();

  const passwordOffered = auth?.enabled === true && auth.passwordLogin === true;
  const providers = offeredProviders(auth);
  const emailFormShown = passwordOffered && (emailChosen || providers.length === 0);
  const checkNeeded = auth?.turnstileRequired === true && checkState !== "verified";

  useEffect(() => {
    const op = guard.current;
    op.mounted = true;
    return () => {
      const kind = op.kind;
      op.mounted = false;
      op.generation += 1;
      op.kind = null;
      if (getAppState().session) return;
      const browserWork = kind === "oauth" || kind === "oauth-cancel" || (listing.current && op.browserSelection);
      if (browserWork) invoke("auth_oauth_cancel").catch(() => {});
      if (kind === "challenge" || kind === "challenge-cancel") invoke("auth_challenge_cancel").catch(() => {});
    };
  }, []);

  const isCurrent = (generation: number) => guard.current.mounted && guard.current.generation === generation;

  const start = (kind: OperationKind): number | null => {
    const op = guard.current;
    if (op.kind !== null) return null;
    op.generation += 1;
    op.kind = kind;
    dispatch({ type: "operationStarted" });
    return op.generation;
  };

  const end = (generation: number) => {
    if (!isCurrent(generation)) return;
    guard.current.kind = null;
    dispatch({ type: "operationEnded" });
  };

  const fail = (failure: unknown) => dispatch({ type: "failed", error: errorText(failure) });

  // A sign-in reply: a workspace list to choose from, or the session.
  const applySignInReply = (reply: unknown, fromBrowser: boolean) => {
    const offered = (reply as { workspaces?: unknown } | null)?.workspaces;
    if (Array.isArray(offered) && offered.length > 0) {
      guard.current.browserSelection = fromBrowser;
      dispatch({
        type: "workspacesOffered",
        workspaces: offered as Workspace[],
        selectionToken: String((reply as { selectionToken?: unknown }).selectionToken ?? ""),
      });
      return;
    }
    const session = sessionFromReply(reply);
    if (!session) throw "Sign-in did not return a usable session. Please try again.";
    appStore.setSession(session);
  };

  const submitPassword = async (event: FormEvent) => {
    event.preventDefault();
    if (guard.current.kind !== null || !passwordOffered || checkNeeded) return;
    const trimmed = email.trim();
    const errors: FieldErrors = {};
    if (!EMAIL_SYNTAX.test(trimmed)) errors.email = "Enter a valid email address.";
    if (password.length === 0) errors.password = "Enter your password.";
    dispatch({ type: "fieldsChecked", errors });
    if (errors.email || errors.password) return;
    const generation = start("password");
    if (generation === null) return;
    try {
      const reply = await invoke("auth_login", { request: { email: trimmed, password } });
      if (isCurrent(generation)) {
        dispatch({ type: "passwordAccepted" });
        applySignInReply(reply, false);
      }
    } catch (failure) {
      if (isCurrent(generation)) {
        if (auth?.turnstileRequired === true) dispatch({ type: "checkRequired" });
        fail(failure);
      }
    }
    end(generation);
  };

  const runCheck = async () => {
    const generation = start("challenge");
    if (generation === null) return;
    dispatch({ type: "checkWaiting" });
    try {
      const reply = await invoke("auth_challenge");
      if (isCurrent(generation)) {
        if (reply?.verified === true) {
          dispatch({ type: "checkVerified" });
        } else {
          dispatch({ type: "checkRequired" });
          dispatch({ type: "failed", error: translate("The security check was not completed. Please try again.") });
        }
      }
    } catch (failure) {
      if (isCurrent(generation)) {
        dispatch({ type: "checkRequired" });
        fail(failure);
      }
    }
    end(generation);
  };

  const cancelCheck = async () => {
    const op = guard.current;
    if (op.kind !== "challenge") return;
    op.generation += 1;
    op.kind = "challenge-cancel";
    const generation = op.generation;
    dispatch({ type: "checkCancelling" });
    try {
      await invoke("auth_challenge_cancel");
      if (isCurrent(generation)) {
        dispatch({ type: "checkRequired" });
        end(generation);
      }
    } catch {
      if (isCurrent(generation)) {
        op.kind = "challenge";
        dispatch({
          type: "failed",
          error: translate("Could not confirm cancellation. Try cancelling the security check again."),
        });
      }
    }
    if (isCurrent(generation)) dispatch({ type: "checkCancelSettled" });
  };

  const startBrowser = async (provider: Provider) => {
    if (!providers.includes(provider)) return;
    const generation = start("oauth");
    if (generation === null) return;
    dispatch({ type: "browserWaiting", provider });
    try {
      const reply = await invoke("auth_oauth_start", { provider });
      if (isCurrent(generation)) applySignInReply(reply, true);
    } catch (failure) {
      if (isCurrent(generation)) {
        const code = errorCode(failure);
        if (code === "oauth_cancelled" || code === "desktop_oauth_cancelled") {
          dispatch({ type: "informed", info: translate("Browser sign-in cancelled.") });
        } else {
          const known = OAUTH_ERRORS.find(([codes]) => codes.includes(code));
          if (known) dispatch({ type: "failed", error: translate(known[1]) });
          else fail(failure);
        }
      }
    }
    if (isCurrent(generation)) dispatch({ type: "browserEnded" });
    end(generation);
  };

  const cancelBrowser = async () => {
    const op = guard.current;
    if (op.kind !== "oauth") return;
    op.generation += 1;
    op.kind = "oauth-cancel";
    const generation = op.generation;
    dispatch({ type: "cancelling" });
    try {
      await invoke("auth_oauth_cancel");
      if (isCurrent(generation)) {
        dispatch({ type: "browserEnded" });
        dispatch({ type: "informed", info: translate("Browser sign-in cancelled.") });
        end(generation);
      }
    } catch {
      if (isCurrent(generation)) {
        op.kind = "oauth";
        dispatch({
          type: "failed",
          error: translate("Could not confirm cancellation. Try cancelling again before starting another sign-in."),
        });
      }
    }
    if (isCurrent(generation)) dispatch({ type: "cancelSettled" });
  };

  const chooseWorkspace = async (workspace: Workspace) => {
    if (stage.kind !== "workspaces" || stage.blocked) return;
    const { selectionToken } = stage;
    const generation = start("workspace");
    if (generation === null) return;
    try {
      const reply = await invoke("auth_select_workspace", {
        request: { workspaceId: workspace.id, selectionToken },
      });
      if (isCurrent(generation)) {
        const session = sessionFromReply(reply);
        if (!session) throw "Workspace selection could not be completed. Sign in again.";
        guard.current.browserSelection = false;
        appStore.setSession(session);
      }
    } catch (failure) {
      if (isCurrent(generation)) fail(failure);
    }
    end(generation);
  };

  const signInWithAnotherAccount = async () => {
    const op = guard.current;
    if (op.kind !== null) return;
    if (!op.browserSelection) {
      op.generation += 1;
      dispatch({ type: "reset" });
      return;
    }
    const generation = start("oauth-cancel");
    if (generation === null) return;
    dispatch({ type: "cancelling" });
    try {
      await invoke("auth_oauth_cancel");
      if (isCurrent(generation)) {
        op.browserSelection = false;
        dispatch({ type: "reset" });
      }
    } catch {
      if (isCurrent(generation)) {
        dispatch({
          type: "selectionBlocked",
          error: translate("Could not cancel the previous sign-in. Choose Use another account to retry."),
        });
      }
    }
    if (isCurrent(generation)) dispatch({ type: "cancelSettled" });
    end(generation);
  };

  const forgotPassword = () => {
    openWeb("/forgot-password").catch(fail);
  };

  const providerName = waitingProvider ? PROVIDER_NAMES[waitingProvider] : "";
  let heading = "Your workspace, close by.";
  let line = translate("Capture a meeting, add a document, or find an answer.");
  if (waitingProvider) {
    heading = "Continue in your browser";
    line = translate("Finish signing in with {provider}. Lumivare will continue here automatically.", {
      provider: providerName,
    });
  } else if (workspaces.length > 0) {
    heading = "Choose your workspace";
    line = translate("Continue with the workspace you want to use.");
  } else if (emailFormShown && providers.length > 0) {
    heading = "Sign in with email";
  }
  const warningShown = warning !== null && warning !== undefined;

  return (
    <section
      className={providers.length > 0 ? "auth-shell oauth-signin" : "auth-shell"}
      aria-label={translate("Sign in")}
    >
      {showBrand && (
        <div className="auth-brand">
          <Wordmark />
          <p className="eyebrow">{translate("Desktop companion")}</p>
        </div>
      )}
      <div className="auth-card">
        <div className="section-heading">
          <h1>{translate(heading)}</h1>
          <p className="muted">{line}</p>
        </div>
        {signOutNotice && <Notice>{signOutNotice}</Notice>}
        {warningShown && <Notice tone="error">{errorText(warning)}</Notice>}
        {error && <Notice tone="error">{error}</Notice>}
        {info && <Notice>{info}</Notice>}
        {workspaces.length > 0 ? (
          <div className="workspace-list">
            {workspaces.map((workspace) => {
              const role = workspace.role || translate("Member");
              return (
                <button
                  key={workspace.id}
                  type="button"
                  className="workspace-choice"
                  aria-label={`${workspace.name}, ${role}`}
                  disabled={busy || selectionBlocked}
                  onClick={() => void chooseWorkspace(workspace)}
                >
                  <span className="workspace-choice-text">
                    <strong dir="auto">{workspace.name}</strong>
                    <span className="muted small">{workspace.plan ? `${role} · ${workspace.plan}` : role}</span>
                  </span>
                  <Icon name="arrow-right" />
                </button>
              );
            })}
            <Button
              variant="ghost"
              className="full-width"
              disabled={busy && !cancellingSignIn}
              busy={cancellingSignIn}
              onClick={() => void signInWithAnotherAccount()}
            >
              {translate("Use another account")}
            </Button>
          </div>
        ) : waitingProvider ? (
          <div className="oauth-waiting">
            <span className="oauth-browser-mark">
              <Icon name="browser" size={22} />
            </span>
            <p role="status">
              {cancellingSignIn
                ? translate("Cancelling browser sign-in…")
                : translate("Waiting for {provider} sign-in…", { provider: providerName })}
            </p>
            <Button className="full-width" busy={cancellingSignIn} onClick={() => void cancelBrowser()}>
              {translate("Cancel sign-in")}
            </Button>
          </div>
        ) : (
          <>
            {providers.length > 0 && !emailFormShown && (
              <fieldset className="oauth-providers" disabled={busy}>
                <legend className="sr-only">{translate("Sign-in options")}</legend>
                {providers.map((provider) => (
                  <button
                    key={provider}
                    type="button"
                    className={`button button-secondary full-width oauth-provider oauth-provider-${provider}`}
                    onClick={() => void startBrowser(provider)}
                  >
                    {provider === "google" ? <GoogleMark /> : <AppleMark />}
                    <span>{translate("Continue with {provider}", { provider: PROVIDER_NAMES[provider] })}</span>
                  </button>
                ))}
              </fieldset>
            )}
            {emailFormShown && providers.length > 0 && (
              <button
                type="button"
                className="text-button oauth-other-options"
                disabled={busy}
                onClick={() => dispatch({ type: "emailChosen", chosen: false })}
              >
                <Icon name="chevron-left" />
                {translate("Other sign-in options")}
              </button>
            )}
            {!passwordOffered && providers.length === 0 && (
              <Notice>{translate("Desktop sign-in is currently unavailable.")}</Notice>
            )}
            {passwordOffered && !emailFormShown && (
              <Button
                className="full-width"
                disabled={busy}
                onClick={() => dispatch({ type: "emailChosen", chosen: true })}
              >
                {translate("Sign in with email")}
              </Button>
            )}
            {emailFormShown && (
              <form className="form-stack" noValidate onSubmit={(event) => void submitPassword(event)}>
                <TextField
                  id={emailId}
                  label={translate("Email")}
                  type="email"
                  dir="auto"
                  autoComplete="username"
                  placeholder="name@company.com"
                  required
                  value={email}
                  disabled={busy}
                  error={fieldErrors.email && translate(fieldErrors.email)}
                  onChange={(value) => dispatch({ type: "edited", field: "email", value })}
                />
                <TextField
                  id={passwordId}
                  label={translate("Password")}
                  aside={
                    <button type="button" className="text-button" onClick={forgotPassword}>
                      {translate("Forgot password?")}
                    </button>
                  }
                  type={passwordVisible ? "text" : "password"}
                  autoComplete="current-password"
                  value={password}
                  disabled={busy}
                  error={fieldErrors.password && translate(fieldErrors.password)}
                  onChange={(value) => dispatch({ type: "edited", field: "password", value })}
                  afterClassName="password-input"
                  after={
                    <button
                      type="button"
                      className="password-toggle"
                      aria-label={translate(passwordVisible ? "Hide password" : "Show password")}
                      title={translate(passwordVisible ? "Hide password" : "Show password")}
                      onClick={() => dispatch({ type: "passwordToggled" })}
                    >
                      <Icon name={passwordVisible ? "eye-off" : "eye"} />
                    </button>
                  }
                />
                {checkNeeded && (
                  <div className="security-check">
                    <Notice>
                      {checkState === "waiting"
                        ? translate(
                            "Complete the security check in your browser. This window will update when it is verified.",
                          )
                        : translate("Complete a quick security check in your browser before signing in.")}
                    </Notice>
                    <Button
                      className="full-width"
                      busy={checkState === "waiting"}
                      disabled={busy}
                      onClick={() => void runCheck()}
                    >
                      {checkState !== "waiting" && <Icon name="shield" />}
                      {translate("Complete security check")}
                    </Button>
                    {checkState === "waiting" && (
                      <Button
                        variant="ghost"
                        className="full-width"
                        busy={state.cancellingCheck}
                        onClick={() => void cancelCheck()}
                      >
                        {translate("Cancel security check")}
                      </Button>
                    )}
                  </div>
                )}
                {auth?.turnstileRequired === true && checkState === "verified" && (
                  <Notice tone="success">{translate("Security check complete. You can sign in.")}</Notice>
                )}
                <Button
                  type="submit"
                  variant="primary"
                  className="full-width"
                  disabled={busy || checkNeeded}
                  busy={busy && checkState !== "waiting"}
                >
                  {translate("Sign in")}
                  <Icon name="arrow-right" />
                </Button>
              </form>
            )}
          </>
        )}
        <p className="security-note muted small">
          <Icon name="shield" size={14} />
          {translate("Your session stays in your system's secure storage.")}
        </p>
      </div>
    </section>
  );
}
