// Reading the loosely shaped parts of the core's and the service's replies:
// a member is used only when it has the expected kind.

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The list of a reply: the reply itself, else its member `key`, else `data`, else none. */
export function listFrom<T = unknown>(reply: unknown, key: string): T[] {
  if (Array.isArray(reply)) return reply as T[];
  if (isObject(reply)) {
    if (Array.isArray(reply[key])) return reply[key] as T[];
    if (Array.isArray(reply.data)) return reply.data as T[];
  }
  return [];
}

/** A reply's string field, or "" for anything else. */
export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}
