// A large reply comes in parts, most of them named by their number in an
// earlier reply of the same command (its base) whose parts are kept here,
// frozen, so that a value shared between replies stays as it was sent. A
// call names the newest reply of its command; that one is kept until the
// call's answer has been read.
//
// The shell sends, in place of {"ok":true,"value":V}:
//   {"ok":true,"id":N,"base":B,"value":S,"parts":[[member,index,source],...]}
// where S is V with every part written as 0, member is the top-level
// member's name (null when V is an array), index the element of that
// member's array (-1 for the member's own value), and source the part's
// value or the number of the base's part with the same text.

/** One part: where it goes in the value, and its value or its number in the base. */
export type ReplyPart = [member: string | null, index: number, source: unknown];

/** A reply in parts, as the shell sends it. */
export interface PartsReply {
  ok: true;
  id: number;
  base: number;
  value: unknown;
  parts: ReplyPart[];
}

/** The rejection of a call whose answer names a base this page has let go of. */
export const UNKNOWN_BASE = "the shell's answer names a reply this page no longer holds";

interface Kept {
  parts: unknown[];
  // The calls on their way that named this reply as their base.
  holds: number;
}

type Slots = Record<string | number, unknown>;

export interface ReplyParts {
  /** The base a call of `cmd` names, now held until `release`; undefined when it has none. */
  hold(cmd: string | null): number | undefined;
  /** Lets go of a base that `hold` gave, once its call's answer has been read. */
  release(base: number | undefined): void;
  /** The value of a reply in parts to `cmd`, which becomes its command's newest. */
  compose(cmd: string | null, reply: PartsReply): unknown;
}

// The page's copies of the functions that must stay as they were when the
// bridge was put in, whatever a page script later does to Object.
export interface Primordials {
  ownNames: (value: object) => string[];
  freeze: <T>(value: T) => Readonly<T>;
  isFrozen: (value: unknown) => boolean;
}

export function createReplyParts({ ownNames, freeze, isFrozen }: Primordials): ReplyParts {
  const kept = new Map<number, Kept>();
  const newest = new Map<string | null, number>();

  function deepFreeze(value: unknown): unknown {
    if (typeof value !== "object" || value === null || isFrozen(value)) return value;
    freeze(value);
    const names = ownNames(value);
    for (let i = 0; i < names.length; i++) deepFreeze((value as Slots)[names[i] as string]);
    return value;
  }

  function prune(): void {
    const current = Array.from(newest.values());
    Array.from(kept.entries()).forEach((entry) => {
      if (entry[1].holds === 0 && current.indexOf(entry[0]) < 0) kept.delete(entry[0]);
    });
  }

  return {
    hold(cmd) {
      const base = cmd === null ? undefined : newest.get(cmd);
      if (base !== undefined) (kept.get(base) as Kept).holds += 1;
      return base;
    },

    release(base) {
      if (base === undefined) return;
      (kept.get(base) as Kept).holds -= 1;
      prune();
    },

    compose(cmd, reply) {
      const base = reply.base === 0 ? null : kept.get(reply.base);
      // A string, as every rejection of the shell's own is.
      if (base === undefined) throw UNKNOWN_BASE;
      const value = reply.value as Slots;
      const parts = new Array<unknown>(reply.parts.length);
      for (let i = 0; i < parts.length; i++) {
        const part = reply.parts[i] as ReplyPart;
        const piece = typeof part[2] === "number" ? (base as Kept).parts[part[2]] : deepFreeze(part[2]);
        parts[i] = piece;
        if (part[0] === null) value[part[1]] = piece;
        else if (part[1] < 0) value[part[0]] = piece;
        else (value[part[0]] as Slots)[part[1]] = piece;
      }
      kept.set(reply.id, { parts, holds: 0 });
      newest.set(cmd, reply.id);
      prune();
      return value;
    },
  };
}
