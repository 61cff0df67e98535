// The operations of the sign-in screen. One runs at a time; a generation
// counter makes the replies of superseded or cancelled operations harmless,
// and leaving the screen cancels the browser work still pending in the core.

import { useEffect, useRef, type Dispatch, type FormEvent } from "react";

import { translate } from "../../i18n/translate";
import { invoke, openWeb } from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { sessionFromReply } from "../../shared/session";
import { appStore, getAppState } from "../../shared/store";
import type { AuthCapabilities } from "../../shared/types";
import { EMAIL_SYNTAX, errorCode, oauthFailureText } from "./signInRules";
import type { FieldErrors, Provider, SignInEvent, SignInState, Workspace } from "./signInState";

type OperationKind = "password" | "oauth" | "oauth-cancel" | "challenge" | "challenge-cancel" | "workspace";
interface OperationGuard {
  mounted: boolean;
  generation: number;
  kind: OperationKind | null;
  /** The pending workspace selection came from a browser sign-in. */
  browserSelection: boolean;
}

interface SignInInputs {
  state: SignInState;
  dispatch: Dispatch<SignInEvent>;
  auth: AuthCapabilities | undefined;
  passwordOffered: boolean;
  providers: Provider[];
  checkNeeded: boolean;
}

export interface SignInOperations {
  submitPassword(event: FormEvent): Promise<void>;
  runCheck(): Promise<void>;
  cancelCheck(): Promise<void>;
  startBrowser(provider: Provider): Promise<void>;
  cancelBrowser(): Promise<void>;
  chooseWorkspace(workspace: Workspace): Promise<void>;
  signInWithAnotherAccount(): Promise<void>;
  forgotPassword(): void;
}

export function useSignInOperations({
  state,
  dispatch,
  auth,
  passwordOffered,
  providers,
  checkNeeded,
}: SignInInputs): SignInOperations {
  const { email, password, stage } = state;
  const workspaces = stage.kind === "workspaces" ? stage.workspaces : [];
  const guard = useRef<OperationGuard>({ mounted: false, generation: 0, kind: null, browserSelection: false });
  // What the clean-up on leaving needs to know, as of the last render.
  const listing = useRef(false);
  listing.current = workspaces.length > 0;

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

  // Cancels the running operation of `kind`: from here its own replies are
  // ignored (the generation moved on); a cancel the core did not confirm
  // gives the operation back, so the user can try cancelling again.
  const cancelRunning = async (cancel: {
    kind: "challenge" | "oauth";
    cancelling: SignInEvent;
    cancelled: () => void;
    unconfirmed: string;
    settled: SignInEvent;
  }) => {
    const op = guard.current;
    if (op.kind !== cancel.kind) return;
    op.generation += 1;
    op.kind = cancel.kind === "challenge" ? "challenge-cancel" : "oauth-cancel";
    const generation = op.generation;
    dispatch(cancel.cancelling);
    try {
      await invoke(cancel.kind === "challenge" ? "auth_challenge_cancel" : "auth_oauth_cancel");
      if (isCurrent(generation)) {
        cancel.cancelled();
        end(generation);
      }
    } catch {
      if (isCurrent(generation)) {
        op.kind = cancel.kind;
        dispatch({ type: "failed", error: cancel.unconfirmed });
      }
    }
    if (isCurrent(generation)) dispatch(cancel.settled);
  };

  const cancelCheck = () =>
    cancelRunning({
      kind: "challenge",
      cancelling: { type: "checkCancelling" },
      cancelled: () => dispatch({ type: "checkRequired" }),
      unconfirmed: translate("Could not confirm cancellation. Try cancelling the security check again."),
      settled: { type: "checkCancelSettled" },
    });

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
          const known = oauthFailureText(code);
          if (known) dispatch({ type: "failed", error: known });
          else fail(failure);
        }
      }
    }
    if (isCurrent(generation)) dispatch({ type: "browserEnded" });
    end(generation);
  };

  const cancelBrowser = () =>
    cancelRunning({
      kind: "oauth",
      cancelling: { type: "cancelling" },
      cancelled: () => {
        dispatch({ type: "browserEnded" });
        dispatch({ type: "informed", info: translate("Browser sign-in cancelled.") });
      },
      unconfirmed: translate("Could not confirm cancellation. Try cancelling again before starting another sign-in."),
      settled: { type: "cancelSettled" },
    });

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

  return {
    submitPassword,
    runCheck,
    cancelCheck,
    startBrowser,
    cancelBrowser,
    chooseWorkspace,
    signInWithAnotherAccount,
    forgotPassword,
  };
}
