// About: the version, the update check (also when the menu asks for one),
// the legal pages, the licence notices and the build details.

import { useEffect, useRef, useState } from "react";

import { invoke, openLegal } from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { shownThenLabel } from "../../shared/format";
import { capabilityEnabled } from "../../shared/capabilities";
import { appStore, useAppStore } from "../../shared/store";
import { useFocusHandBack } from "../../shared/useFocusHandBack";
import { Button } from "../../components/Button";
import { Disclosure } from "../../components/Disclosure";
import { Icon } from "../../components/Icon";
import { Notice, type NoticeTone } from "../../components/Notice";
import { translate, translateMessage, useI18nVersion } from "../../i18n/translate";

interface UpdateReply {
  status?: unknown;
  version?: unknown;
  message?: unknown;
}

/** The text of a desktop_check_updates reply. */
export function updateResult(reply: UpdateReply | null): { tone: NoticeTone; text: string } {
  const status = reply?.status;
  const tone: NoticeTone = status === "up_to_date" ? "success" : "info";
  const known = typeof reply?.message === "string" ? translateMessage(reply.message) : undefined;
  if (known !== undefined) return { tone, text: known };
  if (status === "up_to_date") return { tone, text: translate("You are using the latest eligible version.") };
  if (status === "not_configured") return { tone, text: translate("Updates are installed manually.") };
  if (status === "available" && typeof reply?.version === "string" && reply.version !== "") {
    return { tone, text: translate("Version {version} is available.", { version: reply.version }) };
  }
  return { tone, text: translate("Update status is unavailable.") };
}

export function platformName(platform: unknown): string {
  if (typeof platform !== "string" || platform === "") return translate("Unavailable");
  const lower = platform.toLowerCase();
  if (lower === "macos" || lower === "darwin") return "macOS";
  if (lower === "windows" || lower === "win32") return translate("Windows");
  if (lower === "linux") return translate("Linux");
  return platform;
}

export function About() {
  useI18nVersion();
  const bootstrap = useAppStore((state) => state.bootstrap);
  const signedIn = useAppStore((state) => state.session !== null);
  const pending = useAppStore((state) => state.updateCheckPending);
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<{ tone: NoticeTone; text: string } | null>(null);
  const [error, setError] = useState("");
  const [opening, setOpening] = useState(false);
  const mounted = useRef(true);
  // The check and the licences button are disabled while they run, and the
  // engine drops the focus of the one just pressed; it gets it back after.
  const view = useRef<HTMLDivElement>(null);
  useFocusHandBack(view, checking || opening, true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const check = async () => {
    setChecking(true);
    setResult(null);
    setError("");
    try {
      const reply = await invoke("desktop_check_updates");
      if (mounted.current) setResult(updateResult(reply));
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
    if (mounted.current) setChecking(false);
  };

  // A check asked for by the menu runs whatever the updates flag says.
  useEffect(() => {
    if (!pending) return;
    appStore.consumeUpdateCheck();
    void check();
  }, [pending]);

  const openLicenses = async () => {
    setOpening(true);
    setError("");
    try {
      await invoke("desktop_open_licenses");
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
    if (mounted.current) setOpening(false);
  };

  const legal = (kind: "privacy" | "terms") => {
    openLegal(kind).catch((failure: unknown) => setError(errorText(failure)));
  };

  const buildSha =
    typeof bootstrap?.buildSha === "string" && bootstrap.buildSha !== "unknown" ? bootstrap.buildSha : "";
  const version = bootstrap?.version || translate("Unavailable");

  return (
    <div ref={view} className="view-content about-view">
      <div className="page-heading about-heading">
        <button type="button" className="text-button back-link" onClick={() => appStore.setView("activity")}>
          <Icon name="chevron-left" />
          {translate(signedIn ? "Activity" : "Back")}
        </button>
        <h1>{translate("About Lumivare")}</h1>
        <p className="about-version muted">{translate("Version {version}", { version })}</p>
      </div>
      <section className="about-content" aria-label={translate("Application information")}>
        <p className="about-description">{translate("Your companion for meetings, documents and answers.")}</p>
        <div className="about-updates">
          {capabilityEnabled(bootstrap?.capabilities, "updates") ? (
            <Button busy={checking} onClick={() => void check()}>
              {!checking && <Icon name="refresh" />}
              {translate("Check for updates")}
            </Button>
          ) : (
            <p className="muted small">{translate("Updates are installed manually.")}</p>
          )}
          {result && <Notice tone={result.tone}>{result.text}</Notice>}
          {error && <Notice tone="error">{error}</Notice>}
        </div>
      </section>
      <div className="about-links">
        <button type="button" className="text-button" onClick={() => legal("privacy")}>
          {translate("Privacy")}
          <Icon name="external" />
        </button>
        <button type="button" className="text-button" onClick={() => legal("terms")}>
          {translate("Terms")}
          <Icon name="external" />
        </button>
        <button
          type="button"
          className="text-button"
          aria-label={shownThenLabel(translate("Licenses"), translate("Open third-party licenses"))}
          title={translate("Open third-party licenses")}
          disabled={opening}
          aria-busy={opening || undefined}
          onClick={() => void openLicenses()}
        >
          {translate("Licenses")}
          <Icon name="external" />
        </button>
      </div>
      <Disclosure className="about-build" summary={translate("Build details")}>
        <dl className="about-details">
          <dt>{translate("Platform")}</dt>
          <dd>{platformName(bootstrap?.platform)}</dd>
          <dt>{translate("Build")}</dt>
          <dd title={buildSha || undefined}>{buildSha ? buildSha.slice(0, 12) : translate("Unavailable")}</dd>
        </dl>
      </Disclosure>
    </div>
  );
}
