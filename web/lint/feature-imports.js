// Each folder under src/features/ is one feature of the interface. A
// feature may use the shared code (src/app, src/components, src/i18n, ...)
// and its own files, never another feature's: what two features share
// moves out into a shared folder. Imports are resolved against the
// importing file, so "../other/x" and "../../features/other/x" are caught
// alike, however deep the file sits.
import path from "node:path";

export const featuresRoot = path.resolve(import.meta.dirname, "../src/features");

// The feature a path lies in, or null outside src/features/<name>/. An
// import may name a feature's folder itself (its index); a file must lie
// inside one.
function featureOf(target, folderCounts) {
  const relative = path.relative(featuresRoot, target);
  if (relative === "" || relative.startsWith("..") || path.isAbsolute(relative)) return null;
  const parts = relative.split(path.sep);
  return parts.length > 1 || folderCounts ? parts[0] : null;
}

export default {
  meta: {
    type: "problem",
    docs: { description: "forbid imports from one feature folder into another" },
    messages: {
      crossFeature:
        'The feature "{{from}}" imports from the feature "{{to}}"; move what they share out of src/features.',
    },
    schema: [],
  },
  create(context) {
    const from = featureOf(context.filename, false);
    if (from === null) return {};
    const check = (source) => {
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      if (!source.value.startsWith(".")) return;
      const to = featureOf(path.resolve(path.dirname(context.filename), source.value), true);
      if (to !== null && to !== from) context.report({ node: source, messageId: "crossFeature", data: { from, to } });
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};
