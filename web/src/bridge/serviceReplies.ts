// The members the page reads of the service's replies to api_request, by
// request kind, each reply checked once where it enters the page: a reply
// that is not an object, or a member the page reads that arrives as another
// kind of value, fails the request here with one error (which the views
// word as their general failure text) instead of misleading a view.
//
// As permissive as the views have always been: a null reply (the service
// answered with an empty body) reads as one without members, an absent or
// null member stays absent, entries of a list that the views skip are still
// skipped, and members the page does not read pass unchecked. The kinds read
// only as lists or single items (through listFrom and the item readers)
// stay ServiceReply.

import type { ApiOperation, ServiceReply } from "./types";

/** A JSON object of the service, read member by member. */
export type ServiceObject = Record<string, unknown>;

/** A reply to qa_ask. */
export interface QuestionAnswerReply {
  text?: string | undefined;
  answer?: string | undefined;
  sessionId?: string | undefined;
  messageId?: string | undefined;
  citations?: ServiceObject[] | undefined;
  action?: ServiceObject | undefined;
}

/** One message of a stored conversation. */
export interface ConversationMessage {
  id?: string | undefined;
  role?: unknown;
  content?: string | undefined;
  citations?: ServiceObject[] | undefined;
  errored?: unknown;
}

/** A reply to qa_session: the conversation's messages, those that are objects. */
export interface ConversationReply {
  messages?: ConversationMessage[] | undefined;
}

/** A reply to meeting_session. */
export interface MeetingSessionReply {
  session?: ServiceObject | undefined;
  events?: unknown[] | undefined;
}

/** A reply to meeting_dispatch. */
export interface MeetingDispatchReply {
  sessionId?: string | undefined;
  state?: string | undefined;
}

/** A reply to meeting_stop. */
export interface MeetingStopReply {
  stopRequested?: boolean | undefined;
}

interface CheckedReplies {
  qa_ask: QuestionAnswerReply;
  qa_session: ConversationReply;
  meeting_session: MeetingSessionReply;
  meeting_dispatch: MeetingDispatchReply;
  meeting_stop: MeetingStopReply;
}

/** What api_request resolves with for each kind. */
export type ApiReplies = CheckedReplies & Record<Exclude<ApiOperation, keyof CheckedReplies>, ServiceReply>;

/** A service reply the page cannot read: its kind and the member that differs. */
export class ServiceReplyError extends Error {
  constructor(kind: ApiOperation, what: string) {
    super(`The service's ${kind} reply is not as the page reads it: ${what}.`);
    this.name = "ServiceReplyError";
  }
}

function isObject(value: unknown): value is ServiceObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The checks of one reply's members: each takes a member when it has its
// kind, reads it as absent when absent or null, and fails on anything else.
interface Members {
  text(name: string): string | undefined;
  flag(name: string): boolean | undefined;
  object(name: string): ServiceObject | undefined;
  list(name: string): unknown[] | undefined;
  /** A list whose every entry the views read as an object. */
  objects(name: string): ServiceObject[] | undefined;
  /** The checks of an object inside the reply, named `where` in a failure. */
  inner(source: ServiceObject, where: string): Members;
}

function members(kind: ApiOperation, source: ServiceObject, where = ""): Members {
  const fail = (name: string, expected: string) => new ServiceReplyError(kind, `${where}${name} is not ${expected}`);
  const present = (name: string) => source[name] !== undefined && source[name] !== null;
  return {
    text(name: string): string | undefined {
      if (!present(name)) return undefined;
      const value = source[name];
      if (typeof value !== "string") throw fail(name, "a text");
      return value;
    },
    flag(name: string): boolean | undefined {
      if (!present(name)) return undefined;
      const value = source[name];
      if (typeof value !== "boolean") throw fail(name, "true or false");
      return value;
    },
    object(name: string): ServiceObject | undefined {
      if (!present(name)) return undefined;
      const value = source[name];
      if (!isObject(value)) throw fail(name, "an object");
      return value;
    },
    list(name: string): unknown[] | undefined {
      if (!present(name)) return undefined;
      const value = source[name];
      if (!Array.isArray(value)) throw fail(name, "a list");
      return value;
    },
    objects(name: string): ServiceObject[] | undefined {
      const value = this.list(name);
      if (value === undefined || value.every(isObject)) return value;
      throw fail(name, "a list of objects");
    },
    inner: (inside, place) => members(kind, inside, place),
  };
}

const READERS: { [K in keyof CheckedReplies]: (read: Members) => CheckedReplies[K] } = {
  qa_ask: (read) => ({
    text: read.text("text"),
    answer: read.text("answer"),
    sessionId: read.text("sessionId"),
    messageId: read.text("messageId"),
    citations: read.objects("citations"),
    action: read.object("action"),
  }),
  qa_session: (read) => ({
    messages: read
      .list("messages")
      ?.filter(isObject)
      .map((message, index) => {
        const item = read.inner(message, `message ${index + 1}'s `);
        return {
          id: item.text("id"),
          role: message.role,
          content: item.text("content"),
          citations: item.objects("citations"),
          errored: message.errored,
        };
      }),
  }),
  meeting_session: (read) => ({ session: read.object("session"), events: read.list("events") }),
  meeting_dispatch: (read) => ({ sessionId: read.text("sessionId"), state: read.text("state") }),
  meeting_stop: (read) => ({ stopRequested: read.flag("stopRequested") }),
};

function checked(kind: string): kind is keyof CheckedReplies {
  return Object.hasOwn(READERS, kind);
}

function readReply(kind: ApiOperation, reply: unknown): unknown {
  if (!checked(kind)) return reply;
  if (reply !== null && !isObject(reply)) throw new ServiceReplyError(kind, "it is not an object");
  return READERS[kind](members(kind, reply ?? {}));
}

/** The reply to an api_request of `kind`, checked as its kind's reader says. */
export function readServiceReply<K extends ApiOperation>(kind: K, reply: unknown): ApiReplies[K] {
  return readReply(kind, reply) as ApiReplies[K];
}
