// The sign-in screen's state: which stage it is in (the sign-in options, a
// browser sign-in waiting, or the choice of a workspace), the security
// check's state, the form and the notices, and the events that move them.
// Which operation runs is kept apart, by the screen's operation guard: the
// replies of superseded operations never reach this reducer.

export type Provider = "google" | "apple";
export type CheckState = "required" | "waiting" | "verified";

export interface Workspace {
  id: string;
  name: string;
  role?: string;
  plan?: string;
}

export interface FieldErrors {
  email?: string;
  password?: string;
}

export type Stage =
  | { kind: "options" }
  | { kind: "browser"; provider: Provider; cancelling: boolean }
  | { kind: "workspaces"; workspaces: Workspace[]; selectionToken: string; blocked: boolean; cancelling: boolean };

export interface SignInState {
  stage: Stage;
  /** The e-mail form was chosen over the providers' buttons. */
  emailChosen: boolean;
  email: string;
  password: string;
  passwordVisible: boolean;
  /** Catalog keys of the fields' errors. */
  fieldErrors: FieldErrors;
  check: CheckState;
  cancellingCheck: boolean;
  /** An operation runs: every control that starts another is off. */
  busy: boolean;
  /** Translated notices. */
  error: string;
  info: string;
}

export type SignInEvent =
  | { type: "edited"; field: "email" | "password"; value: string }
  | { type: "passwordToggled" }
  | { type: "emailChosen"; chosen: boolean }
  | { type: "fieldsChecked"; errors: FieldErrors }
  | { type: "operationStarted" }
  | { type: "operationEnded" }
  | { type: "failed"; error: string }
  | { type: "informed"; info: string }
  | { type: "passwordAccepted" }
  | { type: "workspacesOffered"; workspaces: Workspace[]; selectionToken: string }
  | { type: "selectionBlocked"; error: string }
  | { type: "checkRequired" }
  | { type: "checkWaiting" }
  | { type: "checkVerified" }
  | { type: "checkCancelling" }
  | { type: "checkCancelSettled" }
  | { type: "browserWaiting"; provider: Provider }
  | { type: "browserEnded" }
  | { type: "cancelling" }
  | { type: "cancelSettled" }
  | { type: "reset" };

export const initialSignIn: SignInState = {
  stage: { kind: "options" },
  emailChosen: false,
  email: "",
  password: "",
  passwordVisible: false,
  fieldErrors: {},
  check: "required",
  cancellingCheck: false,
  busy: false,
  error: "",
  info: "",
};

function withCancelling(stage: Stage, cancelling: boolean): Stage {
  return stage.kind === "options" ? stage : { ...stage, cancelling };
}

export function signInReducer(state: SignInState, event: SignInEvent): SignInState {
  switch (event.type) {
    case "edited":
      return { ...state, [event.field]: event.value };
    case "passwordToggled":
      return { ...state, passwordVisible: !state.passwordVisible };
    case "emailChosen":
      return { ...state, emailChosen: event.chosen, error: "", info: "" };
    case "fieldsChecked":
      return { ...state, fieldErrors: event.errors };
    case "operationStarted":
      return { ...state, busy: true, error: "", info: "" };
    case "operationEnded":
      return { ...state, busy: false };
    case "failed":
      return { ...state, error: event.error };
    case "informed":
      return { ...state, info: event.info };
    case "passwordAccepted":
      return { ...state, password: "", check: "required" };
    case "workspacesOffered":
      return {
        ...state,
        stage: {
          kind: "workspaces",
          workspaces: event.workspaces,
          selectionToken: event.selectionToken,
          blocked: false,
          cancelling: false,
        },
      };
    case "selectionBlocked":
      return state.stage.kind === "workspaces"
        ? { ...state, stage: { ...state.stage, blocked: true }, error: event.error }
        : state;
    case "checkRequired":
      return { ...state, check: "required" };
    case "checkWaiting":
      return { ...state, check: "waiting" };
    case "checkVerified":
      return { ...state, check: "verified" };
    case "checkCancelling":
      return { ...state, cancellingCheck: true, error: "" };
    case "checkCancelSettled":
      return { ...state, cancellingCheck: false };
    case "browserWaiting":
      return { ...state, stage: { kind: "browser", provider: event.provider, cancelling: false }, check: "required" };
    // A browser sign-in that ended leaves its wait; one that offered
    // workspaces has already moved on to them.
    case "browserEnded":
      return state.stage.kind === "browser" ? { ...state, stage: { kind: "options" } } : state;
    case "cancelling":
      return { ...state, stage: withCancelling(state.stage, true), error: "" };
    case "cancelSettled":
      return { ...state, stage: withCancelling(state.stage, false) };
    // Another account: the screen as it opened, apart from an operation
    // still running.
    case "reset":
      return { ...initialSignIn, busy: state.busy, cancellingCheck: state.cancellingCheck };
  }
}
