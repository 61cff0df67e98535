// What a screen reader takes for an element's name and description: a small
// reading of the accessible-name rules, enough for the page's own markup
// (happy-dom computes none). Names built from the content follow the
// content; one written into aria-label stays as it was written.

function textOf(node: Node, referenced = false): string {
  if (node.nodeType === Node.TEXT_NODE) return (node as Text).data;
  if (!(node instanceof Element)) return "";
  // A hidden element still gives its text when a name or a description
  // points to it by id; otherwise it is not read.
  if (!referenced && (node.getAttribute("aria-hidden") === "true" || node.hasAttribute("hidden"))) return "";
  const label = node.getAttribute("aria-label");
  if (label) return label;
  return [...node.childNodes].map((child) => textOf(child)).join("");
}

const tidy = (text: string) => text.replace(/\s+/g, " ").trim();

function fromIds(element: Element, attribute: string): string | null {
  const ids = element.getAttribute(attribute);
  if (ids === null) return null;
  return tidy(
    ids
      .split(/\s+/)
      .map((id) => element.ownerDocument.getElementById(id))
      .map((target) => (target ? textOf(target, true) : ""))
      .join(" "),
  );
}

/** The element's accessible name. */
export function accessibleName(element: Element): string {
  return fromIds(element, "aria-labelledby") ?? tidy(element.getAttribute("aria-label") || textOf(element, true));
}

/** The element's accessible description (from aria-describedby only). */
export function accessibleDescription(element: Element): string {
  return fromIds(element, "aria-describedby") ?? "";
}
