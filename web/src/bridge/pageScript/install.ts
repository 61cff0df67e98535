// The bridge the shell puts into its own pages before any page script runs:
// window.__LUMIVARE_INTERNALS__ with invoke, listen, unlisten and emit (the
// shell calls emit to deliver an event), window dragging and, when those
// services are on, the opener's link handling and the native alert and
// confirm. Replies come back as {"ok", "value" | "error"} text, so a
// rejection keeps its JSON value (a command error object or the shell's
// string). Everything lives in this one closure, so the invoke key never
// becomes a property the page can read.

import type { DesktopEvent, ShellInternals } from "../../bridge";
import { createReplyParts, type PartsReply } from "./replyParts";

/** What the shell writes into the script for each page. */
export interface PageBridgeSettings {
  /** The page's message handler (window.webkit.messageHandlers[handler]). */
  handler: string;
  /** The invoke key every message carries. */
  key: string;
  /** The attribute that marks the window's drag region. */
  drag: string;
  /** Links that ask for a new window go to the system browser. */
  opener: boolean;
  /** alert and confirm are the shell's native ones. */
  dialog: boolean;
}

/** What the bridge puts on the window: the page's calls, and emit for the shell. */
export interface PageInternals extends ShellInternals {
  /** Without arguments, a command gets an empty object. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload: unknown): void;
}

interface MessageHandler {
  postMessage(message: string): Promise<string>;
}

/** The window as the bridge sees it inside WebKit. */
export type BridgeWindow = Window & {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
};

type Fields = { kind: "invoke"; cmd: string; args: unknown } | { kind: string; [field: string]: unknown };

type Reply = { ok: true; value: unknown; parts?: undefined } | PartsReply | { ok: false; error: unknown };

export function installPageBridge(target: BridgeWindow, settings: PageBridgeSettings): void {
  if (target.__LUMIVARE_INTERNALS__) return;
  const handlers = target.webkit && target.webkit.messageHandlers;
  const channel = handlers && handlers[settings.handler];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const create = Object.create;
  const ownNames = Object.keys;
  const freeze = Object.freeze;
  const isFrozen = Object.isFrozen;
  const key = settings.key;
  const listeners = new Map<string, Map<number, (event: DesktopEvent) => void>>();
  let nextListener = 1;
  const report =
    typeof reportError === "function"
      ? reportError
      : (error: unknown) => {
          setTimeout(() => {
            throw error;
          });
        };
  const replies = createReplyParts({ ownNames, freeze, isFrozen });

  function send(fields: Fields): Promise<unknown> {
    // A message without a prototype: a setter or a toJSON that a page
    // script put on Object.prototype never sees the key.
    const message = create(null) as Record<string, unknown>;
    const names = ownNames(fields);
    for (let i = 0; i < names.length; i++) {
      const name = names[i] as string;
      message[name] = (fields as Record<string, unknown>)[name];
    }
    message.key = key;
    const cmd = fields.kind === "invoke" ? (fields.cmd as string) : null;
    const base = replies.hold(cmd);
    if (base !== undefined) message.base = base;
    return post(stringify(message)).then(
      (text) => {
        try {
          const reply = parse(text) as Reply;
          if (reply.ok && reply.parts) return replies.compose(cmd, reply);
          if (reply.ok) return reply.value;
          throw reply.error;
        } finally {
          replies.release(base);
        }
      },
      (error: unknown) => {
        replies.release(base);
        throw error;
      },
    );
  }

  function invoke(cmd: string, args?: unknown): Promise<unknown> {
    return send({ kind: "invoke", cmd: String(cmd), args: args === undefined ? {} : args });
  }

  function listen(event: string, handler: (event: DesktopEvent) => void): Promise<number> {
    const id = nextListener++;
    let forEvent = listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(
      () => id,
      (error: unknown) => {
        forget(event, id);
        throw error;
      },
    );
  }

  function forget(event: string, id: number): void {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.delete(id);
    if (forEvent.size === 0) listeners.delete(event);
  }

  function unlisten(event: string, id: number): Promise<unknown> {
    forget(event, id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  function emit(event: string, payload: unknown): void {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    Array.from(forEvent.entries()).forEach((entry) => {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (error) {
        report(error);
      }
    });
  }

  function dragRegionAllows(start: Element): boolean {
    for (let node: Element | null = start, self = true; node; node = node.parentElement, self = false) {
      const mark = node.getAttribute(settings.drag);
      if (mark === null) continue;
      if (mark === "false") return false;
      return mark === "deep" || self;
    }
    return false;
  }

  target.document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    if (!(event.target instanceof Element) || !dragRegionAllows(event.target)) return;
    event.preventDefault();
    invoke("plugin:window|start_dragging", {}).catch(() => {});
  });

  // Links that ask for a new window (or are clicked with Ctrl or Shift) go
  // to the system browser when they use a scheme it can handle; every other
  // link keeps its normal behaviour.
  if (settings.opener) {
    target.document.addEventListener("click", (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
      const link = event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
      if (!link) return;
      if ((link as HTMLAnchorElement).target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
      let url: URL;
      try {
        url = new URL(link.getAttribute("href") as string, target.document.baseURI);
      } catch {
        return;
      }
      if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
      event.preventDefault();
      send({ kind: "open", url: url.href }).catch(() => {});
    });
  }

  // alert shows a native message and returns at once; confirm returns a
  // promise of true (OK) or false.
  if (settings.dialog) {
    target.alert = (message?: unknown) => {
      send({ kind: "alert", message: message === undefined ? "" : String(message) }).catch(() => {});
    };
    (target as unknown as { confirm: (message?: unknown) => Promise<unknown> }).confirm = (message?: unknown) =>
      send({ kind: "confirm", message: message === undefined ? "" : String(message) });
  }

  const internals: PageInternals = { invoke: invoke, listen: listen, unlisten: unlisten, emit: emit };
  Object.defineProperty(target, "__LUMIVARE_INTERNALS__", {
    value: Object.freeze(internals),
    writable: false,
    enumerable: false,
    configurable: false,
  });
}
