// The interface is built in three layers, and imports run only downwards:
//
//   src/app/               the frame on top: composes the features
//   src/features/<name>/   one feature each, independent of the others
//   everything else        the shared code below them (src/shared,
//                          src/components, src/i18n, the bridge)
//
// A feature may use the shared code and its own files, never another
// feature's nor the frame's: what two features share moves down into the
// shared code. The shared code imports no feature and not the frame. The
// page's entry (src/main.tsx) and the test support (src/testing/, which
// renders the whole frame) sit outside the layers. Imports are resolved
// against the importing file, so "../other/x" and "../../features/other/x"
// are caught alike, however deep the file sits.
import path from "node:path";

export const sourceRoot = path.resolve(import.meta.dirname, "../src");
export const featuresRoot = path.join(sourceRoot, "features");

const OUTSIDE = new Set(["testing", "main.tsx", "main.ts"]);

// The layer of a path: { layer: "app" | "feature" | "shared", feature? },
// or null outside src/ and for the files outside the layers. An import may
// name a folder (its index), so `folderCounts` places a folder as a file in
// it would be placed.
function placeOf(target, folderCounts) {
  const relative = path.relative(sourceRoot, target);
  if (relative === "" || relative.startsWith("..") || path.isAbsolute(relative)) return null;
  const parts = relative.split(path.sep);
  const top = parts[0];
  if (OUTSIDE.has(top) || OUTSIDE.has(`${top}.tsx`)) return null;
  if (top === "app") return { layer: "app" };
  if (top === "features") {
    if (parts.length > 2 || (folderCounts && parts.length === 2)) return { layer: "feature", feature: parts[1] };
    return { layer: "feature", feature: null };
  }
  return { layer: "shared" };
}

export default {
  meta: {
    type: "problem",
    docs: { description: "imports run only from the frame to the features to the shared code" },
    messages: {
      crossFeature:
        'The feature "{{from}}" imports from the feature "{{to}}"; move what they share down into the shared code.',
      sharedImportsFeature:
        'Shared code imports from the feature "{{to}}"; shared code lies below the features and uses none of them.',
      importsApp: "{{who}} imports from src/app, the frame on top; move what it needs down into the shared code.",
    },
    schema: [],
  },
  create(context) {
    const from = placeOf(context.filename, false);
    if (from === null || from.layer === "app") return {};
    const check = (source) => {
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      if (!source.value.startsWith(".")) return;
      const to = placeOf(path.resolve(path.dirname(context.filename), source.value), true);
      if (to === null || to.layer === "shared") return;
      if (to.layer === "app") {
        const who = from.layer === "feature" ? `The feature "${from.feature}"` : "Shared code";
        context.report({ node: source, messageId: "importsApp", data: { who } });
      } else if (from.layer === "shared") {
        context.report({ node: source, messageId: "sharedImportsFeature", data: { to: to.feature ?? "" } });
      } else if (to.feature !== null && to.feature !== from.feature) {
        context.report({ node: source, messageId: "crossFeature", data: { from: from.feature, to: to.feature } });
      }
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};
