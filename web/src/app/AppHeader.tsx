// The frame's header: the wordmark as the window's drag handle, and the
// window's buttons and menu.

import type { ReactNode } from "react";

import { AppMenu, type MenuEntry } from "../components/AppMenu";
import { Button } from "../components/Button";
import { Icon } from "../components/Icon";
import { Wordmark } from "../components/Wordmark";
import { translate } from "../i18n/translate";
import { capabilityEnabled } from "../shared/capabilities";
import { appStore } from "../shared/store";
import type { Capabilities } from "../shared/types";
import type { FrameActions } from "./useFrameActions";

export function AppHeader({ children }: { children: ReactNode }) {
  return (
    <header className="app-header">
      <div className="header-brand" role="presentation" data-lumivare-drag-region="deep">
        <Wordmark />
      </div>
      <div className="header-actions" data-lumivare-drag-region="false">
        {children}
      </div>
    </header>
  );
}

/** Hides the window; only inside the desktop shell. */
export function HideButton({ shell, onHide }: { shell: boolean; onHide(): void }) {
  if (!shell) return null;
  return (
    <Button
      variant="ghost"
      size="icon"
      aria-label={translate("Hide companion")}
      title={translate("Hide companion")}
      onClick={onHide}
    >
      <Icon name="minus" />
    </Button>
  );
}

function menuEntries(signedIn: boolean, shell: boolean, actions: FrameActions): MenuEntry[] {
  const { navigate } = actions;
  const entries: MenuEntry[] = [];
  if (signedIn)
    entries.push({
      id: "record",
      label: translate("Record audio"),
      icon: "mic",
      onSelect: () => navigate("record"),
    });
  entries.push(
    { id: "about", label: translate("About Lumivare"), icon: "info", onSelect: () => navigate("about") },
    { id: "settings", label: translate("Settings"), icon: "gear", onSelect: () => navigate("settings") },
    {
      id: "updates",
      label: translate("Check for updates"),
      icon: "refresh",
      onSelect: () => {
        navigate("about");
        appStore.requestUpdateCheck();
      },
    },
  );
  if (signedIn) {
    entries.push({
      id: "logout",
      label: translate("Log out"),
      icon: "log-out",
      danger: true,
      separated: true,
      onSelect: () => void actions.signOut(),
    });
  }
  if (shell)
    entries.push({
      id: "quit",
      label: translate("Quit Lumivare"),
      icon: "power",
      separated: true,
      onSelect: actions.quit,
    });
  return entries;
}

interface HeaderActionsProps {
  signedIn: boolean;
  compact: boolean;
  pinned: boolean;
  shell: boolean;
  capabilities: Capabilities | undefined;
  actions: FrameActions;
}

/** The buttons of the started page: pin, settings, the menu, collapse and hide. */
export function HeaderActions({ signedIn, compact, pinned, shell, capabilities, actions }: HeaderActionsProps) {
  return (
    <>
      <Button
        variant="ghost"
        size="icon"
        aria-label={translate(pinned ? "Unpin companion" : "Keep companion on top")}
        title={translate(pinned ? "Unpin" : "Keep on top")}
        aria-pressed={pinned}
        disabled={!capabilityEnabled(capabilities, "pin")}
        onClick={() => void actions.togglePin()}
      >
        <Icon name={pinned ? "pin-off" : "pin"} />
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-label={translate("Settings")}
        title={translate("Settings")}
        onClick={() => actions.navigate("settings")}
      >
        <Icon name="gear" />
      </Button>
      <AppMenu entries={menuEntries(signedIn, shell, actions)} />
      {signedIn && (
        <Button
          variant="ghost"
          size="icon"
          aria-label={translate(compact ? "Expand companion" : "Collapse companion")}
          title={translate(compact ? "Expand" : "Collapse")}
          onClick={() => void actions.toggleCompact(!compact)}
        >
          <Icon name={compact ? "chevron-down" : "chevron-up"} />
        </Button>
      )}
      <HideButton shell={shell} onHide={actions.hide} />
    </>
  );
}
