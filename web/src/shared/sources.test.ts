import { expect, it } from "vitest";

import { isSourceReady } from "./sources";

it.each<[string, unknown, string, boolean]>([
  ["a project", {}, "project", true],
  ["a ready recording", { capabilities: { core: { qaReady: true }, qa: { enabled: true } } }, "recording", true],
  [
    "a recording without questions",
    { capabilities: { core: { qaReady: true }, qa: { enabled: false } } },
    "recording",
    false,
  ],
  ["a document marked not ready", { ready: false, status: "ready" }, "document", false],
  ["a document indexed", { indexingStatus: "Indexed" }, "document", true],
  ["a document by its status", { indexingStatus: "", status: "COMPLETED" }, "document", true],
  ["a document processing", { status: "processing" }, "document", false],
])("isSourceReady: %s", (_name, item, kind, ready) => expect(isSourceReady(item, kind)).toBe(ready));
