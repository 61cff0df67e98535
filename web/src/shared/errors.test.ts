import { beforeAll, describe, expect, it } from "vitest";

import { installCatalogs, markTranslationsReady, resetI18nForTests, setLocalePreference } from "../i18n/translate";
import { testBundle } from "../testing/bundle";
import { errorText, warningText } from "./errors";

describe("errorText", () => {
  beforeAll(() => {
    resetI18nForTests();
    const bundle = testBundle();
    const catalogs = Object.fromEntries(
      Object.entries(bundle.catalogs).map(([tag, catalog]) => [tag, catalog.messages]),
    );
    installCatalogs(catalogs, bundle.catalogs["en-US"]!.messages);
    markTranslationsReady({});
  });

  const generic = "Something went wrong. Please try again.";
  const cases: Array<[string, unknown, string]> = [
    [
      "a known code",
      { code: "invalid_credentials", message: "Invalid login", status: 401 },
      "The email or password is incorrect.",
    ],
    ["a known code as a plain string", "forbidden", "You no longer have access to this item."],
    [
      "an unknown code with a catalog message",
      { code: "x_y", message: "Your session has expired. Sign in again.", status: null },
      "Your session has expired. Sign in again.",
    ],
    [
      "an unknown code with an unknown message",
      { code: "x_y", message: "Internal: stack trace", status: 500 },
      generic,
    ],
    ["the shell's unknown-command text", "Command desktop_nope not found", generic],
    ["the shell's refusal text", "Command plugin:window|close not allowed by ACL", generic],
    [
      "an Error with a catalog message",
      new Error("Lumivare could not connect. Check your connection and try again."),
      "Lumivare could not connect. Check your connection and try again.",
    ],
    [
      "a message translated already",
      { code: "x", message: "E-Mail-Adresse oder Passwort ist falsch.", status: null },
      "The email or password is incorrect.",
    ],
    ["nothing usable", 42, generic],
    ["null", null, generic],
  ];
  it.each(cases)("%s", (_name, error, expected) => {
    setLocalePreference("en-US");
    expect(errorText(error)).toBe(expected);
  });

  it("answers in the effective locale", () => {
    setLocalePreference("de-DE");
    expect(errorText({ code: "invalid_credentials", message: "", status: 401 })).toBe(
      testBundle().catalogs["de-DE"]!.messages["The email or password is incorrect."],
    );
    setLocalePreference("en-US");
  });
});

describe("warningText (sign-out warnings)", () => {
  const revoked =
    "Signed out on this device. Could not revoke the cloud session. Revoke it from account security when you reconnect.";
  it.each<[string, unknown, string]>([
    ["null after a clean revocation", null, ""],
    ["absent", undefined, ""],
    ["empty", "", ""],
    ["the refused revocation", revoked, revoked],
  ])("%s", (_name, warning, expected) => {
    setLocalePreference("en-US");
    expect(warningText(warning)).toBe(expected);
  });
});
