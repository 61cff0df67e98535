// Ask: scoped questions with cited sources, earlier conversations of the
// scope, citation excerpts, and stopping a question in flight. A
// conversation token voids every older question reply, history read and
// source check; a citation token voids older citation checks.

import { useCallback, useEffect, useReducer, useRef, type KeyboardEvent } from "react";

import { apiRequest, cancelQuestion, openWeb, type QuestionSessionsPayload } from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { capabilityEnabled } from "../../shared/capabilities";
import { listFrom, text } from "../../shared/replies";
import { isSourceReady } from "../../shared/sources";
import { getAppState, useAppStore } from "../../shared/store";
import { Button } from "../../components/Button";
import { IconButton } from "../../components/IconButton";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { translate, useI18nVersion } from "../../i18n/translate";
import "./ask.css";
import { CitationDialog, HistoryDialog, ScopeDialog, type ScopeChoice } from "./AskDialogs";
import {
  choiceLabel,
  citationButtonTitle,
  citationTarget,
  lookupSource,
  readSources,
  SCOPE_LABELS,
  scopeKind,
  scopePayload,
  systemTimeZone,
  type Citation,
} from "./askRules";
import { askReducer, initialAsk, message, type Message } from "./askState";

const DEBOUNCE_MS = 240;
const MAX_QUESTION = 2000;
const STOPPED =
  "Response stopped. The server may still finish this question; check recent conversations before asking again.";
const NO_ANSWER = "No complete answer was returned. Open recent conversations before retrying.";
const NOT_READY = "This source is not ready for questions yet. Check readiness or choose another source.";

export function Ask({ active }: { active: boolean }) {
  useI18nVersion();
  const session = useAppStore((state) => state.session);
  const capabilities = useAppStore((state) => state.bootstrap?.capabilities);
  const [state, dispatch] = useReducer(askReducer, null, () => {
    const initial = getAppState().askTarget;
    return initialAsk(initial ? { kind: scopeKind(initial.kind), id: initial.id, title: initial.title } : null);
  });
  const { kind, sourceId, sources, checking, sourceError, question, messages, sessionId, asking, feedback } = state;

  const mounted = useRef(true);
  const conversation = useRef(0);
  const citationToken = useRef(0);
  const requestId = useRef<string | null>(null);
  const composer = useRef<HTMLTextAreaElement>(null);
  const end = useRef<HTMLDivElement>(null);

  // ---- Unmounting voids the conversation and cancels a question in flight.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      conversation.current += 1;
      const pending = requestId.current;
      requestId.current = null;
      if (pending) cancelQuestion(pending).catch(() => {});
    };
  }, []);

  // ---- Leaving the view closes the dialogs.
  useEffect(() => {
    if (!active) dispatch({ type: "left" });
  }, [active]);

  // ---- The current source's list, 240 ms after the view becomes active or the scope changes.
  useEffect(() => {
    if (!active || kind === "workspace") return undefined;
    let live = true;
    const timer = setTimeout(() => {
      dispatch({ type: "sourceChecking" });
      readSources(kind, "", sourceId).then(
        (list) => {
          if (!live || !mounted.current) return;
          dispatch({ type: "sourcesRead", sources: list });
        },
        (failure: unknown) => {
          if (!live || !mounted.current) return;
          dispatch({ type: "sourceFailed", error: errorText(failure) });
          dispatch({ type: "sourceCheckEnded" });
        },
      );
    }, DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [active, kind, sourceId]);

  // ---- Scroll to the end as messages arrive.
  useEffect(() => {
    if (active) end.current?.scrollIntoView?.({ block: "end" });
  }, [messages, asking, active]);

  const unavailable = !capabilityEnabled(capabilities, "qa");
  const current = sources.find((item) => item.id === sourceId);
  const ready = kind === "workspace" || (current !== undefined && isSourceReady(current.item, kind));
  const payload = scopePayload(kind, sourceId);
  const mayAsk = payload !== null && ready && sourceError === "" && !checking && !unavailable;
  const workspaceName = session?.workspaceName || translate("Current workspace");
  const scopeTitle = kind === "workspace" ? workspaceName : current?.title || choiceLabel(kind);
  const statusText = unavailable
    ? translate("Questions are currently unavailable.")
    : sourceError || (checking ? translate("Checking source…") : ready ? "" : translate(NOT_READY));
  const showReadiness = kind !== "workspace" && sourceId !== "" && statusText !== "" && !unavailable;
  const trimmed = question.trim();

  // Voids the replies of the conversation shown and cancels its question in
  // flight; the reducer empties it.
  const leaveConversation = useCallback(() => {
    conversation.current += 1;
    citationToken.current += 1;
    const pending = requestId.current;
    requestId.current = null;
    if (pending) cancelQuestion(pending).catch(() => {});
  }, []);
  const newConversation = useCallback(() => {
    leaveConversation();
    dispatch({ type: "conversationCleared" });
  }, [leaveConversation]);

  const ask = async () => {
    const text = question.trim();
    if (text.length < 2 || text.length > MAX_QUESTION || !mayAsk || asking || payload === null) return;
    conversation.current += 1;
    const token = conversation.current;
    const id = crypto.randomUUID();
    requestId.current = id;
    dispatch({ type: "questionSent", message: message(`${id}:user`, "user", text) });
    const body: Record<string, unknown> = { ...payload, question: text };
    if (sessionId) body.sessionId = sessionId;
    body.citeMode = true;
    body.timeZone = systemTimeZone();
    body.requestId = id;
    try {
      const reply = (await apiRequest("qa_ask", body)) as Record<string, unknown> | null;
      if (!mounted.current || token !== conversation.current) return;
      const answer =
        typeof reply?.text === "string" ? reply.text : typeof reply?.answer === "string" ? reply.answer : null;
      if (answer === null) {
        dispatch({ type: "feedback", feedback: translate(NO_ANSWER) });
      } else {
        const replySession = typeof reply?.sessionId === "string" && reply.sessionId ? reply.sessionId : null;
        const action = reply?.action as { type?: unknown } | undefined;
        dispatch({
          type: "answered",
          sessionId: replySession,
          message: message(typeof reply?.messageId === "string" ? reply.messageId : id, "assistant", answer, {
            citations: Array.isArray(reply?.citations) ? (reply.citations as Citation[]) : [],
            visualEvidenceRequired: action?.type === "visualEvidenceRequired",
          }),
        });
      }
    } catch (failure) {
      if (!mounted.current || token !== conversation.current) return;
      dispatch({ type: "feedback", feedback: errorText(failure) });
    }
    // Only the question that still owns the conversation ends it: a stopped
    // question's late end must not clear the next one's mark.
    if (!mounted.current || token !== conversation.current) return;
    requestId.current = null;
    dispatch({ type: "questionEnded" });
    requestAnimationFrame(() => composer.current?.focus());
  };

  const stop = () => {
    conversation.current += 1;
    const pending = requestId.current;
    requestId.current = null;
    dispatch({ type: "stopped", feedback: translate(STOPPED) });
    if (pending) cancelQuestion(pending).catch(() => {});
  };

  const checkReadiness = async () => {
    if (sourceId === "" || kind === "workspace") return;
    const token = conversation.current;
    const id = sourceId;
    dispatch({ type: "sourceChecking" });
    try {
      const item = await lookupSource(kind, id);
      if (!mounted.current || token !== conversation.current) return;
      dispatch({ type: "sourceChecked", id, item });
    } catch (failure) {
      if (mounted.current && token === conversation.current)
        dispatch({ type: "sourceFailed", error: errorText(failure) });
    } finally {
      if (mounted.current && token === conversation.current) dispatch({ type: "sourceCheckEnded" });
    }
  };

  const applyScope = (choice: ScopeChoice) => {
    const nextId = choice.kind === "workspace" ? "" : choice.sourceId;
    if (choice.kind !== kind || nextId !== sourceId) leaveConversation();
    dispatch({ type: "scopeChosen", choice });
  };

  const openHistory = async () => {
    dispatch({ type: "dialogOpened", dialog: "history" });
    const token = conversation.current;
    const query: QuestionSessionsPayload = { scope: kind };
    if (sourceId !== "") query.id = sourceId;
    query.limit = 20;
    try {
      const reply = await apiRequest("qa_sessions", query);
      if (mounted.current && token === conversation.current)
        dispatch({ type: "historyRead", sessions: listFrom(reply, "sessions") });
    } catch (failure) {
      if (mounted.current && token === conversation.current)
        dispatch({ type: "feedback", feedback: errorText(failure) });
    } finally {
      if (mounted.current) dispatch({ type: "historyEnded" });
    }
  };

  const openConversation = async (id: string) => {
    newConversation();
    const token = conversation.current;
    try {
      const reply = (await apiRequest("qa_session", { id })) as { messages?: unknown };
      if (!mounted.current || token !== conversation.current) return;
      const list = (Array.isArray(reply?.messages) ? reply.messages : [])
        .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null)
        .filter((item) => item.role === "user" || item.role === "assistant")
        .map((item, index) =>
          message(text(item.id) || `${id}:${index}`, item.role as Message["role"], text(item.content), {
            citations: Array.isArray(item.citations) ? (item.citations as Citation[]) : [],
            interrupted: item.errored === true,
          }),
        );
      dispatch({ type: "conversationOpened", messages: list, sessionId: id });
    } catch (failure) {
      if (mounted.current && token === conversation.current)
        dispatch({ type: "feedback", feedback: errorText(failure) });
    }
  };

  const openCitation = async (cited: Citation) => {
    citationToken.current += 1;
    const token = citationToken.current;
    const ids = citationTarget(cited, kind, sourceId);
    if (ids.documentId === "" && ids.recordingId === "") {
      dispatch({
        type: "citationOpened",
        citation: {
          citation: cited,
          target: ids,
          checking: false,
          error: translate("This citation does not include a source identifier. Its excerpt cannot be verified."),
        },
      });
      return;
    }
    dispatch({ type: "citationOpened", citation: { citation: cited, target: ids, checking: true, error: "" } });
    const [operation, id] =
      ids.documentId !== "" ? (["document", ids.documentId] as const) : (["recording", ids.recordingId] as const);
    let error = "";
    try {
      await lookupSource(operation, id);
    } catch (failure) {
      error = errorText(failure);
    }
    if (!mounted.current || token !== citationToken.current) return;
    dispatch({ type: "citationChecked", citation: cited, error });
  };

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void ask();
    }
  };

  const emptyHeading = () => {
    if (statusText === "") return translate(kind === "workspace" ? "Ask your workspace" : "Ask this source");
    if (sourceError) return translate("Source needs attention");
    if (unavailable) return translate("Questions unavailable");
    if (checking) return translate("Checking your source");
    return translate(`${SCOPE_LABELS[kind]} is not ready`);
  };
  const readinessButton = showReadiness && (
    <Button variant="secondary" size="small" busy={checking} onClick={() => void checkReadiness()}>
      <Icon name="refresh" />
      {translate(kind === "project" ? "Retry source" : "Check readiness")}
    </Button>
  );
  const placeholder = mayAsk
    ? translate("Ask a question…")
    : unavailable
      ? translate("Questions unavailable")
      : checking
        ? translate("Checking source…")
        : translate("Source is not ready yet");
  const scopeLabel = translate(SCOPE_LABELS[kind]);
  const feedbackLine = [statusText, feedback].filter((part) => part !== "").join(" ");

  return (
    <div className="ask-view">
      <h1 className="sr-only">{translate("Ask Lumivare")}</h1>
      <div className="ask-toolbar">
        <button
          type="button"
          id="ask-current-scope"
          className="scope-trigger"
          aria-label={translate("Change scope. Current scope: {scope}, {title}", {
            scope: scopeLabel,
            title: scopeTitle,
          })}
          title={`${scopeLabel} · ${scopeTitle}`}
          onClick={() => dispatch({ type: "dialogOpened", dialog: "scope" })}
        >
          <span className="scope-kind">{scopeLabel}</span>
          <span className="scope-title" dir="auto">
            {scopeTitle}
          </span>
          <Icon name="chevron-down" />
        </button>
        <div className="ask-actions">
          <IconButton
            label={translate("Recent conversations")}
            icon="clock"
            id="ask-history"
            disabled={asking || payload === null}
            onClick={() => void openHistory()}
          />
          <IconButton
            label={translate("New conversation")}
            icon="plus"
            disabled={asking || messages.length === 0}
            onClick={newConversation}
          />
        </div>
      </div>

      {messages.length > 0 && feedbackLine !== "" && (
        <div className="ask-feedback" role={feedback || sourceError ? "alert" : undefined}>
          <span>{feedbackLine}</span>
          {readinessButton}
        </div>
      )}

      <div
        className={messages.length === 0 ? "conversation conversation-empty" : "conversation"}
        aria-label={translate("Conversation")}
        aria-live="polite"
      >
        {messages.length === 0 && (
          <div className="ask-empty">
            <h2>{emptyHeading()}</h2>
            <p className="muted">{statusText || translate("Find the decisions, details and evidence you need.")}</p>
            {readinessButton}
            {mayAsk && (
              <div className="ask-suggestions">
                {["What decisions need a follow-up?", "Summarize the main risks."].map((suggestion) => (
                  <button
                    key={suggestion}
                    type="button"
                    className="suggestion"
                    onClick={() => {
                      dispatch({ type: "questionEdited", question: translate(suggestion) });
                      composer.current?.focus();
                    }}
                  >
                    {translate(suggestion)}
                  </button>
                ))}
              </div>
            )}
          </div>
        )}
        {messages.map((item) => (
          <article key={item.id} className={`message message-${item.role}`}>
            <span className="message-author">{translate(item.role === "user" ? "You" : "Lumivare")}</span>
            <p className="answer-text" dir="auto">
              {item.text}
            </p>
            {item.visualEvidenceRequired && (
              <Notice>
                {translate(
                  "This question needs visual evidence that is not available yet. Open the source in Lumivare to review its processing options.",
                )}
              </Notice>
            )}
            {item.interrupted && <p className="field-error">{translate("This answer was interrupted.")}</p>}
            {item.citations.length > 0 && (
              <div className="citations" role="group" aria-label={translate("Sources")}>
                {item.citations.map((cited, index) => (
                  <button key={index} type="button" className="citation" onClick={() => void openCitation(cited)}>
                    <Icon name="document" />
                    <span dir="auto">{citationButtonTitle(cited, index, kind, current?.title ?? "")}</span>
                  </button>
                ))}
              </div>
            )}
          </article>
        ))}
        {asking && (
          <p className="answer-working">
            <span className="working-dot" aria-hidden="true" />
            {translate("Finding evidence and preparing your answer…")}
          </p>
        )}
        <div ref={end} />
      </div>

      <div className="ask-bottom">
        <form
          className="question-composer"
          onSubmit={(event) => {
            event.preventDefault();
            void ask();
          }}
        >
          <textarea
            ref={composer}
            id="question"
            dir="auto"
            rows={1}
            maxLength={MAX_QUESTION}
            aria-label={translate("Ask a question")}
            aria-describedby="question-hint"
            placeholder={placeholder}
            value={question}
            disabled={asking || !mayAsk}
            onChange={(event) => dispatch({ type: "questionEdited", question: event.target.value })}
            onKeyDown={onKey}
          />
          <span id="question-hint" className="sr-only">
            {translate("Enter to send. Shift + Enter for a new line.")}
          </span>
          {asking ? (
            <IconButton label={translate("Stop response")} icon="square" onClick={stop} />
          ) : (
            <IconButton
              label={translate("Send question")}
              icon="arrow-up"
              variant="primary"
              type="submit"
              disabled={trimmed.length < 2 || !mayAsk}
            />
          )}
        </form>
      </div>

      <ScopeDialog
        open={active && state.dialog === "scope"}
        kind={kind}
        sourceId={sourceId}
        sources={sources}
        workspaceName={workspaceName}
        onClose={() => dispatch({ type: "dialogClosed", dialog: "scope" })}
        onApply={applyScope}
      />
      <HistoryDialog
        open={active && state.dialog === "history"}
        loading={state.historyLoading}
        sessions={state.history}
        onClose={() => dispatch({ type: "dialogClosed", dialog: "history" })}
        onChoose={(id) => void openConversation(id)}
      />
      <CitationDialog
        state={active ? state.citation : null}
        onClose={() => {
          citationToken.current += 1;
          dispatch({ type: "citationClosed" });
        }}
        onOpen={(path) =>
          openWeb(path).catch(
            (failure: unknown) => mounted.current && dispatch({ type: "feedback", feedback: errorText(failure) }),
          )
        }
      />
    </div>
  );
}
