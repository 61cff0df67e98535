import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import ts from "typescript";
import { beforeEach, describe, expect, it } from "vitest";

import { formatBytes, formatDuration } from "../shared/format";
import { testBundle } from "../testing/bundle";
import {
  effectiveLocale,
  formatMessage,
  formatNumber,
  installCatalogs,
  markTranslationsReady,
  resetI18nForTests,
  resolveLocale,
  setLocalePreference,
  translate,
  translateCount,
  translateMessage,
} from "./translate";

function installBundle(ready = true) {
  const bundle = testBundle();
  const catalogs = Object.fromEntries(Object.entries(bundle.catalogs).map(([tag, catalog]) => [tag, catalog.messages]));
  installCatalogs(catalogs, bundle.catalogs["en-US"]!.messages);
  if (ready) markTranslationsReady({});
}

describe("resolveLocale", () => {
  it.each<[string, string[], string]>([
    ["de-DE", ["fr-FR"], "de-DE"],
    ["system", ["pt-BR", "fr-CA"], "fr-FR"],
    ["system", ["ES-es"], "es-ES"],
    ["system", ["ar"], "ar-SA"],
    ["system", ["hi_IN"], "hi-IN"],
    ["system", ["ja-JP"], "en-US"],
    ["system", [], "en-US"],
    ["", ["de-AT"], "de-DE"],
    ["de", ["fr-FR"], "fr-FR"],
  ])("%j with %j -> %s", (preference, languages, expected) => {
    expect(resolveLocale(preference, languages)).toBe(expected);
  });
});

describe("translate", () => {
  beforeEach(() => resetI18nForTests());

  it("shows English for a system preference before the caches are read", () => {
    installBundle(false);
    setLocalePreference("system");
    expect(effectiveLocale()).toBe("en-US");
    setLocalePreference("de-DE");
    expect(effectiveLocale()).toBe("de-DE");
    expect(translate("Settings")).toBe("Einstellungen");
  });

  it("isolates values in right-to-left text only", () => {
    installBundle();
    setLocalePreference("ar-SA");
    expect(translate("Version {version}", { version: "1.0.0" })).toContain("\u20681.0.0\u2069");
    setLocalePreference("en-US");
    expect(translate("Version {version}", { version: "1.0.0" })).toBe("Version 1.0.0");
  });

  it("removes bidirectional controls from values and keeps placeholders without a value", () => {
    expect(formatMessage("{a} and {b}", { a: "x\u202Ey\u200F" })).toBe("xy and {b}");
    expect(formatMessage("{name}", { name: "\u0645\u064A\u0646\u0627" })).toBe("\u2068\u0645\u064A\u0646\u0627\u2069");
  });

  it("shows a key missing from the catalog unchanged, and no inherited member", () => {
    installBundle();
    setLocalePreference("fr-FR");
    expect(translate("Not a key at all")).toBe("Not a key at all");
    expect(translate("constructor")).toBe("constructor");
  });

  it("translateMessage knows keys and translations of keys, nothing else", () => {
    installBundle();
    setLocalePreference("es-ES");
    const spanish = testBundle().catalogs["es-ES"]!.messages;
    const german = testBundle().catalogs["de-DE"]!.messages;
    expect(translateMessage("Settings")).toBe(spanish.Settings);
    expect(translateMessage(german.Settings!)).toBe(spanish.Settings);
    expect(translateMessage("Command desktop_x not found")).toBeUndefined();
  });
});

// Every text a view passes to translate() by its literal must be a catalog
// key, and no view may render markup from a text.
describe("the views' texts", () => {
  const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const files: string[] = [];
  const walk = (folder: string) => {
    for (const name of readdirSync(folder)) {
      const full = path.join(folder, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !full.includes(`${path.sep}testing${path.sep}`))
        files.push(full);
    }
  };
  walk(source);
  const keys = testBundle().catalogs["en-US"]!.messages;

  it("are catalog keys", () => {
    const missing: string[] = [];
    for (const file of files) {
      const text = readFileSync(file, "utf8");
      const literal = String.raw`"((?:[^"\\]|\\.)*)"`;
      const calls = [
        new RegExp(String.raw`translate\(\s*${literal}`, "g"),
        new RegExp(String.raw`translateCount\([^,]+,\s*${literal},\s*${literal}`, "g"),
      ];
      for (const call of calls)
        for (const match of text.matchAll(call))
          for (const quoted of match.slice(1)) {
            const key = JSON.parse(`"${quoted}"`) as string;
            if (!Object.hasOwn(keys, key)) missing.push(`${path.basename(file)}: ${key}`);
          }
    }
    expect(missing).toEqual([]);
  });

  // Words written straight into the markup never reach a catalog: JSX
  // text, a text attribute given as a literal, and a literal that is the
  // whole of an embedded expression (or one branch of its condition).
  it("are never literal words in JSX", () => {
    const TEXT_ATTRIBUTES = new Set(["aria-label", "aria-description", "title", "placeholder", "alt"]);
    const WORD = /\p{L}/u;
    // The brand, and sample input that shows a field's format.
    const NOT_WORDS = new Set(["Lumivare", "name@company.com", "https://meet.google.com/abc-defg-hij"]);
    const shownLiteral = (node: ts.Node): boolean => {
      let child: ts.Node = node;
      let parent = node.parent;
      while (
        ts.isParenthesizedExpression(parent) ||
        (ts.isConditionalExpression(parent) && parent.condition !== child) ||
        (ts.isBinaryExpression(parent) &&
          parent.right === child &&
          [
            ts.SyntaxKind.AmpersandAmpersandToken,
            ts.SyntaxKind.BarBarToken,
            ts.SyntaxKind.QuestionQuestionToken,
          ].includes(parent.operatorToken.kind))
      ) {
        child = parent;
        parent = parent.parent;
      }
      if (!ts.isJsxExpression(parent)) return false;
      const holder = parent.parent;
      if (ts.isJsxAttribute(holder)) return TEXT_ATTRIBUTES.has(holder.name.getText());
      return ts.isJsxElement(holder) || ts.isJsxFragment(holder);
    };
    const found: string[] = [];
    for (const file of files.filter((name) => name.endsWith(".tsx"))) {
      const unit = ts.createSourceFile(
        file,
        readFileSync(file, "utf8"),
        ts.ScriptTarget.Latest,
        true,
        ts.ScriptKind.TSX,
      );
      const visit = (node: ts.Node): void => {
        let words: string | undefined;
        if (ts.isJsxText(node)) words = node.text;
        else if (ts.isJsxAttribute(node) && node.initializer && ts.isStringLiteral(node.initializer))
          words = TEXT_ATTRIBUTES.has(node.name.getText()) ? node.initializer.text : undefined;
        else if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && shownLiteral(node))
          words = node.text;
        if (words !== undefined && WORD.test(words) && !NOT_WORDS.has(words.trim()))
          found.push(`${path.basename(file)}: ${words.trim()}`);
        ts.forEachChild(node, visit);
      };
      visit(unit);
    }
    expect(found).toEqual([]);
  });

  it("never render markup", () => {
    for (const file of files) expect(readFileSync(file, "utf8")).not.toContain("dangerouslySetInnerHTML");
  });
});

describe("digits of the locale", () => {
  beforeEach(() => {
    resetI18nForTests();
    installBundle();
  });

  it("durations, sizes, counts and clock times share one digit style per locale", () => {
    setLocalePreference("ar-SA");
    expect(formatDuration(2940)).toBe("\u0664\u0669:\u0660\u0660");
    expect(formatDuration(3661)).toBe("\u0661:\u0660\u0661:\u0660\u0661");
    expect(formatBytes(512)).toBe("\u0665\u0661\u0662 B");
    expect(formatNumber(1234)).toBe("\u0661\u0662\u0663\u0664");
    expect(translate("Saved markers: {count}", { count: 12 })).toContain("\u0661\u0662");
    const clock = new Intl.DateTimeFormat("ar-SA", { hour: "numeric", minute: "2-digit" }).format(
      new Date(2026, 0, 1, 9, 42),
    );
    expect(clock).toMatch(/[\u0660-\u0669]/);
    expect(clock).not.toMatch(/[0-9]/);

    setLocalePreference("en-US");
    expect(formatDuration(2940)).toBe("49:00");
    expect(formatBytes(2_097_152)).toBe("2.0 MB");
    expect(translate("Saved markers: {count}", { count: 1200 })).toBe("Saved markers: 1200");
  });

  it.each<[string, number, string]>([
    ["en-US", 1, "1 file"],
    ["en-US", 0, "0 files"],
    ["en-US", 2, "2 files"],
    ["fr-FR", 0, "0 fichier"],
    ["fr-FR", 2, "2 fichiers"],
    ["de-DE", 1, "1 Datei"],
    ["ar-SA", 1, "\u2068\u0661\u2069 ملف"],
    ["ar-SA", 2, "عدد الملفات: \u2068\u0662\u2069"],
    ["ar-SA", 11, "عدد الملفات: \u2068\u0661\u0661\u2069"],
  ])("a count in %s: %d", (locale, count, shown) => {
    setLocalePreference(locale);
    expect(translateCount(count, "{count} file", "{count} files")).toBe(shown);
  });

  it("sizes use the locale's decimal mark", () => {
    setLocalePreference("de-DE");
    expect(formatBytes(1_572_864)).toBe("1,5 MB");
  });
});
