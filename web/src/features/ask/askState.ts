// The Ask view's state: the scope and its sources' readiness, the
// conversation and the question in flight, and which dialog is open; the
// events that move them. Which replies still count is kept apart, by the
// view's conversation and citation tokens: a voided reply never reaches
// this reducer.

import { text } from "../../shared/replies";
import type { Citation, ScopeKind, SourceItem } from "./askRules";

const MAX_MESSAGES = 60;

export interface ScopeChoice {
  kind: ScopeKind;
  sourceId: string;
  item: SourceItem | null;
}

export interface CitationState {
  citation: Citation;
  target: { documentId: string; recordingId: string };
  checking: boolean;
  error: string;
}

export interface Message {
  id: string;
  role: "user" | "assistant";
  text: string;
  citations: Citation[];
  visualEvidenceRequired: boolean;
  interrupted: boolean;
}

export function message(id: string, role: Message["role"], body: string, extra: Partial<Message> = {}): Message {
  return { id, role, text: body, citations: [], visualEvidenceRequired: false, interrupted: false, ...extra };
}

function keep(messages: Message[]): Message[] {
  return messages.slice(-MAX_MESSAGES);
}

export interface AskState {
  kind: ScopeKind;
  /** "" for the workspace. */
  sourceId: string;
  sources: SourceItem[];
  /** The current source's readiness is being read. */
  checking: boolean;
  sourceError: string;
  question: string;
  messages: Message[];
  sessionId: string | null;
  /** A question is in flight. */
  asking: boolean;
  feedback: string;
  dialog: "scope" | "history" | null;
  history: unknown[];
  historyLoading: boolean;
  citation: CitationState | null;
}

export type AskEvent =
  | { type: "questionEdited"; question: string }
  | { type: "questionSent"; message: Message }
  | { type: "answered"; message: Message; sessionId: string | null }
  | { type: "feedback"; feedback: string }
  | { type: "questionEnded" }
  | { type: "stopped"; feedback: string }
  | { type: "conversationCleared" }
  | { type: "conversationOpened"; messages: Message[]; sessionId: string }
  | { type: "sourceChecking" }
  | { type: "sourcesRead"; sources: SourceItem[] }
  | { type: "sourceChecked"; id: string; item: SourceItem }
  | { type: "sourceFailed"; error: string }
  | { type: "sourceCheckEnded" }
  | { type: "scopeChosen"; choice: ScopeChoice }
  | { type: "dialogOpened"; dialog: "scope" | "history" }
  | { type: "dialogClosed"; dialog: "scope" | "history" }
  | { type: "historyRead"; sessions: unknown[] }
  | { type: "historyEnded" }
  | { type: "citationOpened"; citation: CitationState }
  | { type: "citationChecked"; citation: Citation; error: string }
  | { type: "citationClosed" }
  | { type: "left" };

/** The view opened for a target (a source asked about) or for the workspace. */
export function initialAsk(target: { kind: ScopeKind; id: string; title: string } | null): AskState {
  return {
    kind: target ? target.kind : "workspace",
    sourceId: target ? target.id : "",
    sources: target ? [{ id: target.id, title: target.title, item: { id: target.id, title: target.title } }] : [],
    checking: target !== null && target.kind !== "workspace",
    sourceError: "",
    question: "",
    messages: [],
    sessionId: null,
    asking: false,
    feedback: "",
    dialog: null,
    history: [],
    historyLoading: false,
    citation: null,
  };
}

// The question in flight no longer counts: its mark goes with it, or the
// empty conversation would keep showing it as running.
function cleared(state: AskState): AskState {
  return { ...state, asking: false, messages: [], sessionId: null, feedback: "", citation: null };
}

export function askReducer(state: AskState, event: AskEvent): AskState {
  switch (event.type) {
    case "questionEdited":
      return { ...state, question: event.question };
    case "questionSent":
      return {
        ...state,
        question: "",
        feedback: "",
        asking: true,
        messages: keep([...state.messages, event.message]),
      };
    case "answered":
      return {
        ...state,
        messages: keep([...state.messages, event.message]),
        sessionId: event.sessionId ?? state.sessionId,
      };
    case "feedback":
      return { ...state, feedback: event.feedback };
    case "questionEnded":
      return { ...state, asking: false };
    case "stopped":
      return { ...state, asking: false, feedback: event.feedback };
    case "conversationCleared":
      return cleared(state);
    case "conversationOpened":
      return {
        ...state,
        messages: keep(event.messages),
        sessionId: event.sessionId,
        dialog: state.dialog === "history" ? null : state.dialog,
      };
    case "sourceChecking":
      return { ...state, checking: true };
    case "sourcesRead":
      return { ...state, sources: event.sources, sourceError: "", checking: false };
    // A source read again keeps the title it had when the reply has none.
    case "sourceChecked": {
      const { id, item } = event;
      const titled = text(item.item.title) || text(item.item.name);
      return {
        ...state,
        sources: state.sources.map((known) =>
          known.id === id ? { ...item, title: titled ? item.title : known.title } : known,
        ),
        sourceError: "",
      };
    }
    case "sourceFailed":
      return { ...state, sourceError: event.error };
    case "sourceCheckEnded":
      return { ...state, checking: false };
    // A different scope starts over: a new conversation, its source unread
    // and no earlier conversations.
    case "scopeChosen": {
      const { choice } = event;
      const sourceId = choice.kind === "workspace" ? "" : choice.sourceId;
      const closed = { ...state, dialog: state.dialog === "scope" ? null : state.dialog };
      if (choice.kind === state.kind && sourceId === state.sourceId) return closed;
      return {
        ...cleared(closed),
        kind: choice.kind,
        sourceId,
        sources: choice.item ? [choice.item] : [],
        sourceError: "",
        checking: choice.kind !== "workspace",
        history: [],
      };
    }
    case "dialogOpened":
      return event.dialog === "history"
        ? { ...state, dialog: "history", historyLoading: true }
        : { ...state, dialog: event.dialog };
    case "dialogClosed":
      return state.dialog === event.dialog ? { ...state, dialog: null } : state;
    case "historyRead":
      return { ...state, history: event.sessions };
    case "historyEnded":
      return { ...state, historyLoading: false };
    case "citationOpened":
      return { ...state, citation: event.citation };
    case "citationChecked":
      return state.citation && state.citation.citation === event.citation
        ? { ...state, citation: { ...state.citation, checking: false, error: event.error } }
        : state;
    case "citationClosed":
      return { ...state, citation: null };
    // Leaving the view closes the dialogs.
    case "left":
      return { ...state, dialog: null, citation: null };
  }
}
