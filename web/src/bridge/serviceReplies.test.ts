import { describe, expect, it } from "vitest";

import { errorText, GENERIC_ERROR } from "../shared/errors";
import { readServiceReply, ServiceReplyError } from "./serviceReplies";
import type { ApiOperation } from "./types";

describe("readServiceReply", () => {
  // Replies as the services send them, members left out or null included.
  it.each<[ApiOperation, unknown, unknown]>([
    ["meeting_stop", { stopRequested: true }, { stopRequested: true }],
    ["meeting_stop", null, { stopRequested: undefined }],
    ["meeting_stop", {}, { stopRequested: undefined }],
    ["meeting_dispatch", { sessionId: "m-1", state: "queued", extra: 1 }, { sessionId: "m-1", state: "queued" }],
    ["meeting_dispatch", { sessionId: null }, { sessionId: undefined, state: undefined }],
    [
      "meeting_session",
      { session: { id: "m-1", state: "recording" }, events: [{ event_trigger: "x" }, "kept as it came"] },
      { session: { id: "m-1", state: "recording" }, events: [{ event_trigger: "x" }, "kept as it came"] },
    ],
    ["meeting_session", { session: null }, { session: undefined, events: undefined }],
    [
      "qa_ask",
      { answer: "Monday.", citations: [{ document_id: "d-1", page: 2 }], action: { type: "visualEvidenceRequired" } },
      {
        text: undefined,
        answer: "Monday.",
        sessionId: undefined,
        messageId: undefined,
        citations: [{ document_id: "d-1", page: 2 }],
        action: { type: "visualEvidenceRequired" },
      },
    ],
    [
      "qa_ask",
      { text: null },
      {
        text: undefined,
        answer: undefined,
        sessionId: undefined,
        messageId: undefined,
        citations: undefined,
        action: undefined,
      },
    ],
    [
      "qa_session",
      { messages: [{ id: "q", role: "user", content: "When?" }, null, "skipped", { role: "system", errored: 1 }] },
      {
        messages: [
          { id: "q", role: "user", content: "When?", citations: undefined, errored: undefined },
          { id: undefined, role: "system", content: undefined, citations: undefined, errored: 1 },
        ],
      },
    ],
    ["qa_session", {}, { messages: undefined }],
  ])("reads %s %j", (kind, reply, read) => {
    expect(readServiceReply(kind, reply)).toEqual(read);
  });

  it("hands on the kinds read only as lists or items as they came", () => {
    const reply = ["a", { id: 1 }];
    expect(readServiceReply("projects", reply)).toBe(reply);
    expect(readServiceReply("recording", "anything")).toBe("anything");
  });

  // A changed reply fails where it enters the page, naming what differs.
  it.each<[ApiOperation, unknown, string]>([
    ["meeting_stop", { stopRequested: "yes" }, "stopRequested is not true or false"],
    ["meeting_stop", [], "it is not an object"],
    ["meeting_dispatch", "m-1", "it is not an object"],
    ["meeting_dispatch", { sessionId: 7 }, "sessionId is not a text"],
    ["meeting_session", { session: [] }, "session is not an object"],
    ["meeting_session", { events: {} }, "events is not a list"],
    ["qa_ask", { text: 42 }, "text is not a text"],
    ["qa_ask", { citations: [{ page: 1 }, null] }, "citations is not a list of objects"],
    ["qa_ask", { action: "visualEvidenceRequired" }, "action is not an object"],
    ["qa_session", { messages: "none" }, "messages is not a list"],
    ["qa_session", { messages: [{ role: "user" }, { content: 3 }] }, "message 2's content is not a text"],
  ])("refuses %s %j", (kind, reply, what) => {
    let failure: unknown;
    try {
      readServiceReply(kind, reply);
    } catch (error) {
      failure = error;
    }
    expect(failure).toBeInstanceOf(ServiceReplyError);
    expect((failure as Error).message).toBe(`The service's ${kind} reply is not as the page reads it: ${what}.`);
    // The views word it as their general failure.
    expect(errorText(failure)).toBe(GENERIC_ERROR);
  });
});
