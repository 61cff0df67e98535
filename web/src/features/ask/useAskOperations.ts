// The operations of Ask: asking and stopping a question, checking a
// source, changing the scope, reading earlier conversations and checking a
// citation. A conversation token voids every older question reply, history
// read and source check; a citation token voids older citation checks.

import { useCallback, useEffect, useRef, type Dispatch, type RefObject } from "react";

import { translate } from "../../i18n/translate";
import {
  apiRequest,
  cancelQuestion,
  type ConversationMessage,
  type QuestionSessionsPayload,
} from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { listFrom } from "../../shared/replies";
import { citationTarget, lookupSource, MAX_QUESTION, systemTimeZone, type Citation } from "./askRules";
import { message, type AskEvent, type AskState, type Message, type ScopeChoice } from "./askState";

const STOPPED =
  "Response stopped. The server may still finish this question; check recent conversations before asking again.";
const NO_ANSWER = "No complete answer was returned. Open recent conversations before retrying.";

interface AskInputs {
  state: AskState;
  dispatch: Dispatch<AskEvent>;
  payload: Record<string, unknown> | null;
  mayAsk: boolean;
  composer: RefObject<HTMLTextAreaElement | null>;
}

export function useAskOperations({ state, dispatch, payload, mayAsk, composer }: AskInputs) {
  const { kind, sourceId, question, sessionId, asking } = state;
  const mounted = useRef(true);
  const conversation = useRef(0);
  const citationToken = useRef(0);
  const requestId = useRef<string | null>(null);

  // Unmounting voids the conversation and cancels a question in flight.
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
  }, [leaveConversation, dispatch]);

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
      const reply = await apiRequest("qa_ask", body);
      if (!mounted.current || token !== conversation.current) return;
      const answer = reply.text ?? reply.answer ?? null;
      if (answer === null) {
        dispatch({ type: "feedback", feedback: translate(NO_ANSWER) });
      } else {
        dispatch({
          type: "answered",
          sessionId: reply.sessionId || null,
          message: message(reply.messageId ?? id, "assistant", answer, {
            citations: reply.citations ?? [],
            visualEvidenceRequired: reply.action?.type === "visualEvidenceRequired",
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
      const reply = await apiRequest("qa_session", { id });
      if (!mounted.current || token !== conversation.current) return;
      const list = (reply.messages ?? [])
        .filter(
          (item): item is ConversationMessage & { role: Message["role"] } =>
            item.role === "user" || item.role === "assistant",
        )
        .map((item, index) =>
          message(item.id || `${id}:${index}`, item.role, item.content ?? "", {
            citations: item.citations ?? [],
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

  const closeCitation = () => {
    citationToken.current += 1;
    dispatch({ type: "citationClosed" });
  };

  return {
    mounted,
    newConversation,
    ask,
    stop,
    checkReadiness,
    applyScope,
    openHistory,
    openConversation,
    openCitation,
    closeCitation,
  };
}
