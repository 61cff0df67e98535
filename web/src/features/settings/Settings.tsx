// Settings: the user's preferences, saved whole and shown at once, put back
// when the core refuses them; and, signed in, the account with sign-out.

import { useRef, useState } from "react";

import { invoke, openWeb } from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { capabilityEnabled } from "../../shared/capabilities";
import { userName } from "../../shared/session";
import { signOut } from "../../shared/signOut";
import { useFocusHandBack } from "../../shared/useFocusHandBack";
import { appStore, getAppState, useAppStore } from "../../shared/store";
import type { Notifications, Preferences, ThemeName } from "../../shared/types";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { SelectField } from "../../components/SelectField";
import { Switch } from "../../components/Switch";
import { localeOptions, translate, useI18nVersion } from "../../i18n/translate";

const NOTIFICATION_SWITCHES: ReadonlyArray<[keyof Notifications, string]> = [
  ["meetingReminders", "Meeting reminders"],
  ["captureFinished", "Capture ready"],
  ["attention", "Needs your attention"],
];

interface SettingSwitchProps {
  id: string;
  label: string;
  description?: string;
  checked: boolean;
  disabled: boolean;
  onChange(checked: boolean): void;
}

function SettingSwitch({ id, label, description, checked, disabled, onChange }: SettingSwitchProps) {
  const descriptionId = description ? `${id}-description` : undefined;
  return (
    <div className="setting-row">
      <div className="setting-copy">
        <label htmlFor={id}>{label}</label>
        {description && (
          <p id={descriptionId} className="muted small">
            {description}
          </p>
        )}
      </div>
      <Switch
        id={id}
        checked={checked}
        disabled={disabled}
        onChange={onChange}
        {...(descriptionId ? { describedBy: descriptionId } : {})}
      />
    </div>
  );
}

export function Settings() {
  useI18nVersion();
  const preferences = useAppStore((state) => state.preferences);
  const session = useAppStore((state) => state.session);
  const bootstrap = useAppStore((state) => state.bootstrap);
  const [busy, setBusy] = useState(false);
  // The failure itself, made into text at render: a language change that
  // fails and is put back must not leave its message in the other language.
  const [failure, setFailure] = useState<unknown>(null);
  const capabilities = bootstrap?.capabilities;
  // Every control is disabled while a save runs, and the engine drops the
  // focus of the one just used; it gets it back when the save is over.
  const view = useRef<HTMLDivElement>(null);
  useFocusHandBack(view, busy, true);

  const save = async (change: Partial<Preferences>) => {
    const before = getAppState().preferences;
    const next: Preferences = { ...before, ...change };
    appStore.setPreferences(next);
    setBusy(true);
    setFailure(null);
    try {
      const saved = await invoke("desktop_set_preferences", { preferences: next });
      appStore.setPreferences(saved);
    } catch (refusal) {
      appStore.setPreferences(before);
      setFailure(refusal ?? "");
    }
    setBusy(false);
  };

  const logOut = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await signOut();
    } catch (refusal) {
      setFailure(refusal ?? "");
    }
    setBusy(false);
  };

  const shortcut = capabilities?.globalShortcut === true;
  const modifier = bootstrap?.platform === "macos" ? "Command" : "Control";
  const pinOff = !capabilityEnabled(capabilities, "pin");
  const autostartOff = !capabilityEnabled(capabilities, "autostart");
  const notificationsOff = !capabilityEnabled(capabilities, "notifications");

  return (
    <div ref={view} className="view-content">
      <div className="page-heading">
        <button type="button" className="text-button back-link" onClick={() => appStore.setView("activity")}>
          <Icon name="chevron-left" />
          {/* Signed out, the way back leads to the sign-in screen. */}
          {translate(session ? "Activity" : "Back")}
        </button>
        <h1>{translate("Settings")}</h1>
        <p className="muted">{translate("A few preferences. Your workspace stays in Lumivare.")}</p>
      </div>
      {failure !== null && <Notice tone="error">{errorText(failure)}</Notice>}

      <section className="card settings-card" aria-labelledby="settings-appearance">
        <h2 id="settings-appearance">{translate("Appearance")}</h2>
        <SelectField
          id="app-language"
          label={translate("App language")}
          value={preferences.locale || "system"}
          disabled={busy}
          options={[
            { value: "system", label: translate("Match system") },
            ...localeOptions.map((option) => ({ value: option.tag, label: option.label })),
          ]}
          onChange={(locale) => void save({ locale })}
        />
        <SelectField
          id="theme"
          label={translate("Theme")}
          value={preferences.theme}
          disabled={busy}
          options={[
            { value: "system", label: translate("Match system") },
            { value: "light", label: translate("Light") },
            { value: "dark", label: translate("Dark") },
          ]}
          onChange={(theme) => void save({ theme: theme as ThemeName })}
        />
        <SettingSwitch
          id="keep-on-top"
          label={translate("Keep on top")}
          description={translate("Keep the companion visible over other windows.")}
          checked={preferences.pinned}
          disabled={busy || pinOff}
          onChange={(pinned) => void save({ pinned })}
        />
        <SettingSwitch
          id="launch-at-login"
          label={translate("Launch at login")}
          checked={preferences.launchAtLogin}
          disabled={busy || autostartOff}
          onChange={(launchAtLogin) => void save({ launchAtLogin })}
        />
      </section>

      <section className="card settings-card keyboard-setting" aria-labelledby="settings-shortcut">
        <h2 id="settings-shortcut">{translate("Keyboard shortcut")}</h2>
        <div className="setting-row">
          <span>{translate("Show or hide Lumivare")}</span>
          {shortcut && (
            // The keys and their plus signs are read as they are shown, in the
            // language shown; a screen reader speaks "+" in its own language.
            <span className="shortcut-keys">
              <kbd>{translate(modifier)}</kbd>+<kbd>{translate("Shift")}</kbd>+<kbd>9</kbd>
            </span>
          )}
        </div>
        <p className="muted small">
          {shortcut
            ? translate("Show or hide this window without starting a recording.")
            : translate("No shortcut is active. Reopen Lumivare from your app icon.")}
        </p>
      </section>

      <section className="card settings-card" aria-labelledby="settings-notifications">
        <h2 id="settings-notifications">{translate("Notifications")}</h2>
        <p className="muted small">{translate("Your operating system also controls notification permissions.")}</p>
        {NOTIFICATION_SWITCHES.map(([key, label]) => (
          <SettingSwitch
            key={key}
            id={`notification-${key}`}
            label={translate(label)}
            checked={preferences.notifications[key]}
            disabled={busy || notificationsOff}
            onChange={(on) => void save({ notifications: { ...preferences.notifications, [key]: on } })}
          />
        ))}
      </section>

      {session && (
        <section className="card settings-card" aria-labelledby="settings-account">
          <h2 id="settings-account">{translate("Account")}</h2>
          <div className="account-summary">
            <strong dir="auto">{userName(session)}</strong>
            {session.user?.email && <span className="muted small">{session.user.email}</span>}
          </div>
          <div className="plan-row">
            <span dir="auto">{session.workspaceName || translate("Current workspace")}</span>
            <span className="badge neutral">{session.plan || translate("Plan unavailable")}</span>
          </div>
          <Button
            className="full-width"
            disabled={busy}
            onClick={() => openWeb("/settings/plans").catch((refusal: unknown) => setFailure(refusal ?? ""))}
          >
            {translate("Plan and usage")}
            <Icon name="external" />
          </Button>
          <Button variant="ghost" className="full-width" disabled={busy} onClick={() => appStore.setView("about")}>
            {translate("About Lumivare")}
          </Button>
          <Button variant="danger" className="full-width" busy={busy} onClick={() => void logOut()}>
            <Icon name="log-out" />
            {translate("Log out")}
          </Button>
        </section>
      )}
    </div>
  );
}
