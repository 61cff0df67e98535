// The sign-in screen: password sign-in (behind the service's security check
// when it asks for one), browser sign-in with a provider, and the choice of
// a workspace. The operations behind it are in useSignInOperations.

import { useId, useReducer } from "react";

import { Button } from "../../components/Button";
import { AppleMark, GoogleMark, Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { TextField } from "../../components/TextField";
import { Wordmark } from "../../components/Wordmark";
import { translate, useI18nVersion } from "../../i18n/translate";
import { errorText } from "../../shared/errors";
import { useAppStore } from "../../shared/store";
import { BrowserWaiting } from "./BrowserWaiting";
import { SecurityCheck } from "./SecurityCheck";
import { offeredProviders, PROVIDER_NAMES } from "./signInRules";
import { initialSignIn, signInReducer } from "./signInState";
import { useSignInOperations } from "./useSignInOperations";
import { WorkspaceList } from "./WorkspaceList";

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

  const emailId = useId();
  const passwordId = useId();

  const passwordOffered = auth?.enabled === true && auth.passwordLogin === true;
  const providers = offeredProviders(auth);
  const emailFormShown = passwordOffered && (emailChosen || providers.length === 0);
  const checkNeeded = auth?.turnstileRequired === true && checkState !== "verified";

  const operations = useSignInOperations({ state, dispatch, auth, passwordOffered, providers, checkNeeded });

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
          <WorkspaceList
            workspaces={workspaces}
            busy={busy}
            blocked={selectionBlocked}
            cancelling={cancellingSignIn}
            onChoose={(workspace) => void operations.chooseWorkspace(workspace)}
            onAnotherAccount={() => void operations.signInWithAnotherAccount()}
          />
        ) : waitingProvider ? (
          <BrowserWaiting
            providerName={providerName}
            cancelling={cancellingSignIn}
            onCancel={() => void operations.cancelBrowser()}
          />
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
                    onClick={() => void operations.startBrowser(provider)}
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
              <form className="form-stack" noValidate onSubmit={(event) => void operations.submitPassword(event)}>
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
                    <button type="button" className="text-button" onClick={operations.forgotPassword}>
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
                  <SecurityCheck
                    checkState={checkState}
                    busy={busy}
                    cancelling={state.cancellingCheck}
                    onRun={() => void operations.runCheck()}
                    onCancel={() => void operations.cancelCheck()}
                  />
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
