// Measurements taken inside a page (each function is handed to
// page.evaluate, so it holds everything it uses): text that does not fit
// its box.

/**
 * The buttons, labels and headings on the screen whose text does not fit:
 * text cut off by a box that clips it, text wider or taller than its box,
 * a box that sticks out of the box it sits in, or out of the window. Each
 * finding is one readable line.
 */
export function overflowFindings() {
  const TEXT_BOXES =
    "button, a, label, summary, legend, h1, h2, h3, h4, h5, h6, .badge, [role=button], [role=tab], [role=option], [role=menuitem], [role=switch], [role=combobox], [role=heading]";
  const SLACK = 1;
  const findings = [];
  const style = (element) => getComputedStyle(element);
  const clips = (element, axis) => style(element)[axis === "x" ? "overflowX" : "overflowY"] !== "visible";
  const scrolls = (element, axis) =>
    ["auto", "scroll"].includes(style(element)[axis === "x" ? "overflowX" : "overflowY"]);
  const name = (element) => {
    const classes = Array.from(element.classList).slice(0, 2);
    const text = (element.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40);
    return `${element.tagName.toLowerCase()}${classes.map((item) => `.${item}`).join("")} "${text}"`;
  };
  // Hidden from sight: not laid out, invisible, or inside a box made to
  // hold text for assistive technology only (clipped to a pixel).
  const unseen = (element) => {
    if (element.getClientRects().length === 0) return true;
    for (let node = element; node; node = node.parentElement) {
      const look = style(node);
      if (look.visibility !== "visible" || look.opacity === "0") return true;
      if (look.clip !== "auto" || look.clipPath !== "none") return true;
      if (node.classList.contains("sr-only")) return true;
    }
    return false;
  };
  // The box an element sits in: its nearest ancestor laid out as a block.
  const holder = (element) => {
    let node = element.parentElement;
    while (node && ["inline", "contents"].includes(style(node).display)) node = node.parentElement;
    return node;
  };
  // Text the user wrote (names, titles), shortened on purpose to one line.
  const shortenedOnPurpose = (element) =>
    style(element).textOverflow === "ellipsis" && element.closest("[dir=auto]") !== null;
  const outside = (inner, outer, vertical) =>
    inner.left < outer.left - SLACK ||
    inner.right > outer.right + SLACK ||
    (vertical && (inner.top < outer.top - SLACK || inner.bottom > outer.bottom + SLACK));

  for (const element of document.querySelectorAll(TEXT_BOXES)) {
    if (unseen(element)) continue;
    const box = element.getBoundingClientRect();
    const inline = style(element).display === "inline";
    // Cut off: the element, or a box inside it, clips text wider than itself.
    for (const clipper of [element, ...element.querySelectorAll("*")]) {
      if (unseen(clipper) || shortenedOnPurpose(clipper)) continue;
      if (clips(clipper, "x") && clipper.scrollWidth > clipper.clientWidth + SLACK)
        findings.push(`${name(element)}: text cut off (${clipper.scrollWidth} wide in ${clipper.clientWidth})`);
      else if (clips(clipper, "y") && !scrolls(clipper, "y") && clipper.scrollHeight > clipper.clientHeight + SLACK)
        findings.push(`${name(element)}: text cut off (${clipper.scrollHeight} high in ${clipper.clientHeight})`);
    }
    // Spilling: text drawn outside the element's own box.
    if (!inline) {
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        if (text.textContent.trim() === "" || unseen(text.parentElement)) continue;
        const range = document.createRange();
        range.selectNodeContents(text);
        const spilled = Array.from(range.getClientRects()).some((rect) => rect.width > 0 && outside(rect, box, true));
        if (spilled) {
          findings.push(`${name(element)}: text "${text.textContent.trim().slice(0, 30)}" outside its box`);
          break;
        }
      }
    }
    // Sticking out of the box it sits in (that box's scrolling aside), or
    // out of the window.
    const parent = holder(element);
    if (parent && style(element).position !== "fixed") {
      const around = parent.getBoundingClientRect();
      if (outside(box, around, !scrolls(parent, "y"))) findings.push(`${name(element)}: outside ${name(parent)}`);
    }
    if (box.left < -SLACK || box.right > window.innerWidth + SLACK)
      findings.push(`${name(element)}: outside the window`);
  }
  return [...new Set(findings)];
}
