// Rendering the page in happy-dom with a fake core: a few helpers in place
// of a testing library.

import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

import { resetAppStoreForTests } from "../shared/store";
import { DesktopApp } from "../app/DesktopApp";
import { startTranslations } from "../i18n/startup";
import type { SnapshotStorage } from "../i18n/translationCache";
import { resetI18nForTests } from "../i18n/translate";
import { testBundle } from "./bundle";
import { createFakeCore, defaultScript, type FakeCore, type FakeHandler } from "./fakeCore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let mounted: { root: Root; container: HTMLElement } | null = null;

export function memoryStorage(initial: Record<string, string> = {}): SnapshotStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    get: async (key) => data.get(key) ?? null,
    set: async (key, value) => {
      data.set(key, value);
    },
  };
}

// The timer of the test runner itself, kept before any test fakes the
// clock: a flush must end on its own under fake timers, without letting the
// page's own timers run on the wall clock.
const realSetTimeout = globalThis.setTimeout;

export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    await new Promise((resolve) => realSetTimeout(resolve, 0));
  });
}

export async function render(node: ReactNode): Promise<HTMLElement> {
  unmount();
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  mounted = { root, container };
  await act(async () => root.render(node));
  await flush();
  return container;
}

export function unmount(): void {
  if (!mounted) return;
  const { root, container } = mounted;
  act(() => root.unmount());
  container.remove();
  mounted = null;
}

/** A fresh page: store, translations and root attributes as at load. */
export function freshPage(): void {
  unmount();
  resetAppStoreForTests();
  resetI18nForTests();
  delete (globalThis as { __LUMIVARE_INTERNALS__?: unknown }).__LUMIVARE_INTERNALS__;
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("dir");
  document.documentElement.lang = "";
}

/** Starts the page inside a fake shell; returns the core to script and inspect. */
export async function startPage(
  script: Record<string, FakeHandler> = defaultScript(),
  storage: SnapshotStorage = memoryStorage(),
): Promise<{ core: FakeCore; page: HTMLElement }> {
  freshPage();
  const core = createFakeCore(script);
  (globalThis as { __LUMIVARE_INTERNALS__?: unknown }).__LUMIVARE_INTERNALS__ = core.internals;
  const page = await render(
    <DesktopApp loadTranslations={() => startTranslations(testBundle(), { storage, fetch: noNetwork })} />,
  );
  return { core, page };
}

const noNetwork: typeof fetch = () => Promise.reject(new TypeError("no network in tests"));

export function byText(root: ParentNode, text: string, selector = "*"): HTMLElement | null {
  const candidates = Array.from(root.querySelectorAll<HTMLElement>(selector)).filter(
    (element) => element.textContent?.trim() === text,
  );
  return candidates[candidates.length - 1] ?? null;
}

export function byLabel(root: ParentNode, label: string): HTMLElement | null {
  return root.querySelector<HTMLElement>(`[aria-label="${label.replace(/"/g, '\\"')}"]`);
}

export async function click(element: Element | null): Promise<void> {
  if (!element) throw new Error("nothing to click");
  await act(async () => {
    (element as HTMLElement).click();
  });
  await flush();
}

export async function type(input: Element | null, value: string): Promise<void> {
  if (!(input instanceof HTMLInputElement)) throw new Error("not an input");
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
    setter?.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function submit(form: Element | null): Promise<void> {
  if (!(form instanceof HTMLFormElement)) throw new Error("not a form");
  await act(async () => {
    form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
  await flush();
}

export async function emit(core: FakeCore, event: string, payload?: unknown): Promise<void> {
  await act(async () => core.emit(event, payload));
  await flush();
}

/** The texts of the page's notices, in order. */
export function notices(root: ParentNode): string[] {
  return Array.from(root.querySelectorAll(".notice"), (notice) => notice.textContent?.trim() ?? "");
}

/** Opens the application menu and gives its entries' texts. */
export async function menuEntries(root: ParentNode): Promise<string[]> {
  await click(byLabel(root, "Application menu"));
  return Array.from(document.querySelectorAll(".menu-item"), (item) => item.textContent?.trim() ?? "");
}

/** Shows or hides the page as the browser does, with its event. */
export function setVisibility(state: "visible" | "hidden"): void {
  Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}
