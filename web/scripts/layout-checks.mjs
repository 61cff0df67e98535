// Measurements taken inside a page (each function is handed to
// page.evaluate, so it holds everything it uses): text that does not fit
// its box, and the focus ring of the focused control.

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

/**
 * The focused control's focus ring: null when nothing is focused, else
 * { control, finding } where finding is null when the ring is a 2-pixel
 * solid outline in --signal, 3 pixels off the control (or off the frame
 * drawn around it), reading at 3:1 or more against the ground it lies on
 * (itself or by a ring of its own beside it), and not cut off by a box that
 * clips or by the window. Focus on anything other than a control (a scroll
 * box, a media player, a dialog's frame) answers finding "skipped".
 */
export function focusRingFinding() {
  const focused = document.activeElement;
  if (!focused || focused === document.body || focused === document.documentElement) return null;
  const describe = (element) =>
    `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}${Array.from(element.classList)
      .slice(0, 2)
      .map((item) => `.${item}`)
      .join(
        "",
      )} "${(element.getAttribute("aria-label") ?? element.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 30)}"`;
  const control = describe(focused);
  const CONTROLS = "button, a[href], input, textarea, summary, [role=combobox], [role=switch]";
  if (!focused.matches(CONTROLS)) return { control, finding: "skipped" };

  const look = (element) => getComputedStyle(element);
  const owner = [focused, focused.parentElement].find(
    (element) => element && look(element).outlineStyle !== "none" && parseFloat(look(element).outlineWidth) > 0,
  );
  if (!owner) return { control, finding: "no focus ring" };
  const ring = look(owner);
  const probe = document.createElement("span");
  probe.style.color = "var(--signal)";
  owner.parentElement.append(probe);
  const signal = look(probe).color;
  probe.remove();
  const shape = `${ring.outlineStyle} ${ring.outlineWidth} ${ring.outlineColor} offset ${ring.outlineOffset}`;
  if (shape !== `solid 2px ${signal} offset 3px`) return { control, finding: `ring is ${shape}, not 2px ${signal}` };

  const channels = (colour) => colour.match(/[\d.]+/g).map(Number);
  const luminance = ([r, g, b]) =>
    [r, g, b]
      .map((value) => value / 255)
      .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
      .reduce((sum, c, index) => sum + c * [0.2126, 0.7152, 0.0722][index], 0);
  const contrast = (a, b) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };
  // The ground: the first opaque background outside the control.
  let ground = [255, 255, 255];
  for (let node = owner.parentElement; node; node = node.parentElement) {
    const [r, g, b, a = 1] = channels(look(node).backgroundColor);
    if (a === 1) {
      ground = [r, g, b];
      break;
    }
  }
  // A solid ring of the control's own shadow (no blur, no offset) beside the outline.
  const inner = (ring.boxShadow.match(/rgba?\([^)]*\)[^,]*/g) ?? [])
    .map((shadow) => ({
      colour: channels(shadow.match(/rgba?\([^)]*\)/)[0]),
      sizes: shadow
        .replace(/rgba?\([^)]*\)/, "")
        .trim()
        .split(/\s+/)
        .map(parseFloat),
    }))
    .filter(
      ({ colour, sizes }) =>
        (colour[3] ?? 1) === 1 && sizes[0] === 0 && sizes[1] === 0 && sizes[2] === 0 && sizes[3] >= 1,
    )
    .map(({ colour }) => contrast(colour, ground));
  const best = Math.max(contrast(channels(signal), ground), ...inner);
  if (best < 3) return { control, finding: `ring reads ${best.toFixed(2)}:1 on rgb(${ground})` };

  const box = owner.getBoundingClientRect();
  const reach = 5;
  const outer = { left: box.left - reach, right: box.right + reach, top: box.top - reach, bottom: box.bottom + reach };
  const cutBy = (area) =>
    outer.left < area.left - 0.5 ||
    outer.right > area.right + 0.5 ||
    outer.top < area.top - 0.5 ||
    outer.bottom > area.bottom + 0.5;
  if (cutBy({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }))
    return { control, finding: "ring cut off by the window" };
  // The boxes that clip the ring: up to the first fixed box, which the
  // boxes around it no longer hold.
  for (let node = owner.parentElement; node && node !== document.body; node = node.parentElement) {
    const style = look(node);
    if (style.overflowX !== "visible" || style.overflowY !== "visible") {
      const area = node.getBoundingClientRect();
      // The box's inside, within its borders.
      const inside = {
        left: area.left + node.clientLeft,
        top: area.top + node.clientTop,
        right: area.left + node.clientLeft + node.clientWidth,
        bottom: area.top + node.clientTop + node.clientHeight,
      };
      if (cutBy(inside)) return { control, finding: `ring cut off by ${describe(node)}` };
    }
    if (style.position === "fixed") break;
  }
  return { control, finding: null };
}
