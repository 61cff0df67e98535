import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { appStore } from "../../shared/store";
import {
  bootstrapReply,
  defaultScript,
  deferred,
  sampleSession,
  serviceScript,
  type FakeHandler,
} from "../../testing/fakeCore";
import { byLabel, byText, click, flush, startPage, unmount } from "../../testing/render";

afterEach(() => unmount());

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const STOPPED =
  "Response stopped. The server may still finish this question; check recent conversations before asking again.";
const WORKING = "Finding evidence and preparing your answer…";

async function openAsk(operations: Record<string, FakeHandler>, target?: [string, string, string]) {
  const started = await startPage({
    ...defaultScript(bootstrapReply({ session: sampleSession })),
    api_request: serviceScript(operations),
  });
  await act(async () => {
    if (target) appStore.askSource(...target);
    else appStore.setView("ask");
  });
  await flush();
  return started;
}

const view = (page: HTMLElement) => page.querySelector<HTMLElement>(".ask-view")!;
const composer = (page: HTMLElement) => page.querySelector<HTMLTextAreaElement>("#question")!;
const sendButton = (page: HTMLElement) => byLabel(page, "Send question") as HTMLButtonElement | null;
const asks = (core: { callsOf(command: string): Array<Record<string, unknown>> }) =>
  core
    .callsOf("api_request")
    .filter((call) => call.operation === "qa_ask")
    .map((call) => call.payload as Record<string, unknown>);

async function write(page: HTMLElement, value: string) {
  const area = composer(page);
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set?.call(area, value);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function press(page: HTMLElement, init: KeyboardEventInit) {
  await act(async () => {
    composer(page).dispatchEvent(
      new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...init }),
    );
  });
  await flush();
}

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 300)));

async function choose(page: HTMLElement, selectId: string, label: string) {
  await click(page.querySelector(`#${selectId}`));
  await click(byText(document.body, label, '[role="option"]'));
}

describe("Ask", () => {
  it.each<[string, string, boolean]>([
    ["one character after trimming", "  a  ", false],
    ["two characters", "ab", true],
    ["2000 characters", "x".repeat(2000), true],
  ])("a question of %s", async (_name, question, sends) => {
    const { core, page } = await openAsk({ qa_ask: () => ({ text: "Answer", sessionId: "s-1" }) });
    expect(composer(page).maxLength).toBe(2000);
    await write(page, question);
    expect(sendButton(page)!.disabled).toBe(!sends);
    await press(page, {});
    expect(asks(core)).toHaveLength(sends ? 1 : 0);
    if (!sends) return;
    const [sent] = asks(core);
    expect(sent).toEqual({
      workspace: true,
      question: question.trim(),
      citeMode: true,
      timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      requestId: expect.stringMatching(UUID),
    });
  });

  it("shown again, the conversation says nothing that did not change, and speaks again when it does", async () => {
    const { page } = await openAsk({ qa_ask: () => ({ text: "Answer", sessionId: "s-1" }) });
    const log = () => page.querySelector<HTMLElement>('[role="log"]')!;
    // Made while its view was hidden, its empty state is no addition when first shown.
    expect(log().getAttribute("aria-live")).toBe("off");
    await write(page, "What changed?");
    await press(page, {});
    // A question and its answer are: it speaks from then on.
    expect(log().textContent).toContain("What changed?");
    expect(log().getAttribute("aria-live")).toBeNull();
    for (const other of ["activity", "upload"] as const) {
      await act(async () => appStore.setView(other));
      await act(async () => appStore.setView("ask"));
      // Its last question and answer come back as they were: not an addition.
      expect(log().getAttribute("aria-live")).toBe("off");
    }
    await write(page, "And then?");
    await press(page, {});
    expect(log().getAttribute("aria-live")).toBeNull();
    // The user's next act ends the quiet too, with nothing said.
    await act(async () => appStore.setView("upload"));
    await act(async () => appStore.setView("ask"));
    expect(log().getAttribute("aria-live")).toBe("off");
    await act(async () => void composer(page).dispatchEvent(new FocusEvent("focusin", { bubbles: true })));
    expect(log().getAttribute("aria-live")).toBeNull();
    // Folded into the compact form and back: the same.
    await click(byLabel(page, "Collapse companion"));
    await click(byLabel(page, "Expand companion"));
    expect(log().getAttribute("aria-live")).toBe("off");
  });

  it("Enter sends unless Shift is held or characters are being composed", async () => {
    const { core, page } = await openAsk({ qa_ask: () => ({ text: "Answer" }) });
    await write(page, "What changed?");
    await press(page, { shiftKey: true });
    await press(page, { isComposing: true });
    expect(asks(core)).toHaveLength(0);
    await press(page, {});
    expect(asks(core)).toHaveLength(1);
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ["status Indexed and no ready member", { status: "Indexed" }, true],
    ["ready false whatever its status", { ready: false, status: "indexed" }, false],
    ["indexingStatus before status", { indexingStatus: "completed", status: "failed" }, true],
    ["still processing", { status: "processing" }, false],
  ])("a document with %s", async (_name, fields, ready) => {
    // The source check is held until the checking state has been seen.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const { page } = await openAsk(
      { documents: () => held.then(() => ({ documents: [{ id: "d-1", title: "Plan.pdf", ...fields }] })) },
      ["document", "d-1", "Plan.pdf"],
    );
    expect(composer(page).placeholder).toBe("Checking source…");
    expect(view(page).querySelector(".scope-title")?.textContent).toBe("Plan.pdf");
    release();
    await settle();
    await flush();
    expect(composer(page).placeholder).toBe(ready ? "Ask a question…" : "Source is not ready yet");
    expect(composer(page).disabled).toBe(!ready);
    expect(byText(page, "Check readiness", "button") !== null).toBe(!ready);
  });

  it("shows an answer's markup as text, with its document scope and citation", async () => {
    const { core, page } = await openAsk(
      {
        documents: () => ({ documents: [{ id: "d-1", title: "Plan.pdf", status: "ready" }] }),
        document: () => ({ data: { id: "d-1", title: "Plan.pdf" } }),
        qa_ask: () => ({ text: "<b>Bold</b> <script>x()</script>", citations: [{ page: 3, quote: "<i>cited</i>" }] }),
      },
      ["document", "d-1", "Plan.pdf"],
    );
    await settle();
    await write(page, " When? ");
    await press(page, {});
    expect(asks(core)[0]).toMatchObject({ documentId: "d-1", question: "When?" });
    const answer = page.querySelector(".message-assistant .answer-text")!;
    expect(answer.textContent).toBe("<b>Bold</b> <script>x()</script>");
    expect(answer.querySelector("b, script")).toBeNull();
    await click(byText(page, "Plan.pdf", ".citation"));
    expect(page.querySelector(".dialog-content .muted")?.textContent).toBe("Page 3");
    expect(page.querySelector(".citation-quote")?.textContent).toBe("<i>cited</i>");
    await click(byText(page, "Open full source", "button"));
    expect(core.callsOf("desktop_open_web")).toEqual([{ path: "/documents/d-1" }]);
  });

  it("a workspace citation without a source id cannot be verified and opens the question page", async () => {
    const { core, page } = await openAsk({ qa_ask: () => ({ text: "Answer", citations: [{ quote: "q", t: 75 }] }) });
    await write(page, "Where?");
    await press(page, {});
    await click(byText(page, "Source 1", ".citation"));
    expect(page.querySelector(".dialog-content .muted")?.textContent).toBe("At 1:15");
    expect(page.querySelector(".dialog-content .notice")?.textContent).toBe(
      "This citation does not include a source identifier. Its excerpt cannot be verified.",
    );
    await click(byText(page, "Open full source", "button"));
    expect(core.callsOf("desktop_open_web")).toEqual([{ path: "/qa" }]);
  });

  it("stopping shows the stop text, cancels the request and drops its late answer", async () => {
    const answer = deferred();
    const { core, page } = await openAsk({ qa_ask: () => answer.promise });
    await write(page, "Summarize the risks");
    await press(page, {});
    expect(byText(page, WORKING, ".answer-working")).not.toBeNull();
    await click(byLabel(page, "Stop response"));
    expect(core.callsOf("qa_cancel")).toEqual([{ requestId: asks(core)[0]!.requestId }]);
    expect(page.querySelector(".ask-feedback")?.textContent).toBe(STOPPED);
    answer.resolve({ text: "Late answer" });
    await flush();
    expect(page.querySelector(".message-assistant")).toBeNull();
    expect(page.querySelector(".ask-feedback")?.textContent).toBe(STOPPED);
  });

  it("applying another scope mid-question clears its mark, and its late end leaves the next question running", async () => {
    const answers: Array<ReturnType<typeof deferred>> = [];
    const { core, page } = await openAsk({
      documents: () => ({ documents: [{ id: "d-1", title: "Plan.pdf", status: "ready" }] }),
      document: () => ({ data: { id: "d-1", title: "Plan.pdf", status: "ready" } }),
      qa_ask: () => {
        const answer = deferred();
        answers.push(answer);
        return answer.promise;
      },
    });
    await write(page, "First question");
    await press(page, {});
    await click(page.querySelector("#ask-current-scope"));
    await choose(page, "ask-scope", "Document");
    await settle();
    await choose(page, "ask-source", "Plan.pdf");
    await settle();
    await click(byText(page, "Use this scope", "button"));
    expect(core.callsOf("qa_cancel")).toEqual([{ requestId: asks(core)[0]!.requestId }]);
    expect(byText(page, WORKING, ".answer-working")).toBeNull();
    await settle();
    await flush();

    await write(page, "Second question");
    await press(page, {});
    expect(asks(core)[1]).toMatchObject({ documentId: "d-1" });
    answers[0]!.resolve({ text: "First answer" });
    await flush();
    expect(byText(page, WORKING, ".answer-working")).not.toBeNull();
    expect(page.querySelector(".message-assistant")).toBeNull();
    answers[1]!.resolve({ text: "Second answer" });
    await flush();
    expect(page.querySelector(".message-assistant .answer-text")?.textContent).toBe("Second answer");
    expect(byText(page, WORKING, ".answer-working")).toBeNull();
  });

  it("a new Ask view cancels the question still in flight", async () => {
    const { core, page } = await openAsk({ qa_ask: () => new Promise(() => {}) });
    await write(page, "Hold on");
    await press(page, {});
    const [sent] = asks(core);
    await act(async () => appStore.askSource("project", "p-1", "Launch"));
    await flush();
    expect(core.callsOf("qa_cancel")).toEqual([{ requestId: sent!.requestId }]);
  });

  it("a reopened conversation marks an interrupted answer", async () => {
    const { page } = await openAsk({
      qa_sessions: () => ({ sessions: [{ id: "c-1", question: "Earlier" }] }),
      qa_session: () => ({
        messages: [
          { id: "1", role: "user", content: "Earlier" },
          { id: "2", role: "system", content: "hidden" },
          { id: "3", role: "assistant", content: "Half", errored: true },
        ],
      }),
    });
    await click(byLabel(page, "Recent conversations"));
    await click(byText(page, "Earlier", ".history-item"));
    expect(Array.from(page.querySelectorAll(".answer-text"), (item) => item.textContent)).toEqual(["Earlier", "Half"]);
    expect(byText(page, "This answer was interrupted.", ".field-error")).not.toBeNull();
  });
});
