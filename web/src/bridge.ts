// The page's side of the desktop bridge. The desktop program puts its
// internals on the window before any page script runs; this module is the
// only code that touches them.

/** One event from the desktop core. */
export interface DesktopEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** The failure record of a command, as the core sends it. */
export interface CommandError {
  code: string;
  message: string;
  status: number | null;
  details?: unknown;
}

/** What the desktop program provides on the window. */
export interface ShellInternals {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: DesktopEvent) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<unknown>;
}

declare global {
  interface Window {
    __LUMIVARE_INTERNALS__?: ShellInternals;
  }
}

/** The rejection when the page does not run inside the desktop program. */
export const BRIDGE_UNAVAILABLE = "The desktop bridge is unavailable.";

function internals(): ShellInternals | undefined {
  return (globalThis as { __LUMIVARE_INTERNALS__?: ShellInternals }).__LUMIVARE_INTERNALS__;
}

/**
 * Calls a command of the desktop core. Resolves with its JSON result;
 * rejects with its CommandError object, or with the shell's text when the
 * call never reached a command (unknown name, bad arguments, refused).
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = internals();
  if (!shell) return Promise.reject(BRIDGE_UNAVAILABLE);
  return shell.invoke(command, args) as Promise<T>;
}

/**
 * Listens for a named event of the desktop core. Resolves, once the core
 * knows of the listener, with a function that ends the subscription; it may
 * be called more than once.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (event: DesktopEvent<T>) => void,
): Promise<() => Promise<void>> {
  const shell = internals();
  if (!shell) throw BRIDGE_UNAVAILABLE;
  const id = await shell.listen(event, handler as (event: DesktopEvent) => void);
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    await shell.unlisten(event, id);
  };
}

export function isCommandError(value: unknown): value is CommandError {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.code === "string" &&
    typeof record.message === "string" &&
    (record.status === null || typeof record.status === "number")
  );
}

/** A readable sentence for any rejection of invoke or listen. */
export function rejectionText(rejection: unknown): string {
  if (isCommandError(rejection)) return rejection.message;
  if (typeof rejection === "string") return rejection;
  if (rejection instanceof Error) return rejection.message;
  return String(rejection);
}
