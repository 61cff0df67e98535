import { describe, expect, it } from "vitest";

import { askReducer, initialAsk, message, type AskEvent, type AskState } from "./askState";
import type { Citation } from "./askRules";

const run = (events: AskEvent[], from: AskState = initialAsk(null)) => events.reduce(askReducer, from);
const onDocument = initialAsk({ kind: "document", id: "d1", title: "Plan" });

describe("ask state", () => {
  it("opens on a target with its source unread, and on the workspace with nothing to read", () => {
    expect(onDocument).toMatchObject({ kind: "document", sourceId: "d1", checking: true });
    expect(onDocument.sources.map((item) => item.title)).toEqual(["Plan"]);
    expect(initialAsk(null)).toMatchObject({ kind: "workspace", sourceId: "", checking: false, sources: [] });
  });

  it("a scope chosen again only closes the dialog; another one starts its source over", () => {
    const opened = run(
      [
        { type: "dialogOpened", dialog: "scope" },
        { type: "historyRead", sessions: [1] },
      ],
      onDocument,
    );
    const same = run([{ type: "scopeChosen", choice: { kind: "document", sourceId: "d1", item: null } }], opened);
    expect(same).toEqual({ ...opened, dialog: null });
    const other = run([{ type: "scopeChosen", choice: { kind: "workspace", sourceId: "x", item: null } }], opened);
    expect(other).toMatchObject({ kind: "workspace", sourceId: "", sources: [], checking: false, history: [] });
  });

  it("another scope starts a new conversation; the same scope keeps the one shown", () => {
    const target = { documentId: "d1", recordingId: "" };
    const talking = run(
      [
        { type: "conversationOpened", messages: [message("m1", "user", "q")], sessionId: "s1" },
        { type: "questionSent", message: message("m2", "user", "q2") },
        { type: "feedback", feedback: "Stopped." },
        { type: "citationOpened", citation: { citation: {} as Citation, target, checking: false, error: "" } },
      ],
      onDocument,
    );
    const other = run([{ type: "scopeChosen", choice: { kind: "workspace", sourceId: "", item: null } }], talking);
    expect(other).toMatchObject({ messages: [], sessionId: null, asking: false, feedback: "", citation: null });
    const same = run([{ type: "scopeChosen", choice: { kind: "document", sourceId: "d1", item: null } }], talking);
    expect(same).toEqual(talking);
  });

  it("an opened conversation closes the history dialog but no other", () => {
    const fromHistory = run([
      { type: "dialogOpened", dialog: "history" },
      { type: "conversationOpened", messages: [], sessionId: "s1" },
    ]);
    expect(fromHistory).toMatchObject({ dialog: null, sessionId: "s1", historyLoading: true });
    const fromScope = run([
      { type: "dialogOpened", dialog: "scope" },
      { type: "conversationOpened", messages: [], sessionId: "s1" },
    ]);
    expect(fromScope.dialog).toBe("scope");
  });

  it("keeps the last sixty messages", () => {
    const sent = Array.from({ length: 61 }, (_, index): AskEvent => ({
      type: "questionSent",
      message: message(`m${index}`, "user", "q"),
    }));
    const messages = run(sent).messages;
    expect(messages.length).toBe(60);
    expect(messages[0]?.id).toBe("m1");
  });

  it("clearing the conversation also clears the running question's mark", () => {
    const cleared = run([
      { type: "questionSent", message: message("m", "user", "q") },
      { type: "conversationCleared" },
    ]);
    expect(cleared).toMatchObject({ asking: false, messages: [], sessionId: null, feedback: "" });
  });

  it("a citation check for another citation than the open one changes nothing", () => {
    const first = { document_id: "a" } as Citation;
    const second = { document_id: "b" } as Citation;
    const target = { documentId: "b", recordingId: "" };
    const open = run([{ type: "citationOpened", citation: { citation: second, target, checking: true, error: "" } }]);
    expect(run([{ type: "citationChecked", citation: first, error: "gone" }], open)).toBe(open);
    expect(run([{ type: "citationChecked", citation: second, error: "gone" }], open).citation).toMatchObject({
      checking: false,
      error: "gone",
    });
  });

  it("a source read again keeps its title when the reply has none", () => {
    const checked = run(
      [{ type: "sourceChecked", id: "d1", item: { id: "d1", title: "Untitled", item: { id: "d1" } } }],
      onDocument,
    );
    expect(checked.sources[0]?.title).toBe("Plan");
  });
});
