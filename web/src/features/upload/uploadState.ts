// The Upload view's state: the picked files, the destination, the job list
// as last loaded, the texts and the duplicate under review. A reducer
// holds it, so that each outcome changes the fields it owns in one step.

import type { DocumentJob, PickedFile } from "../../shared/commands";
import { text } from "../../shared/replies";

export const MAX_PICKED = 10;
export const PAGE = 20;

export type { PickedFile };

/** A document job as the core sends it. */
export type JobView = DocumentJob;

export interface Project {
  value: string;
  label: string | null;
}

export interface UploadState {
  picked: PickedFile[];
  jobs: JobView[];
  /** The projects offered as destinations: id and name (null when it has none). */
  projects: Project[];
  destination: string;
  busy: boolean;
  error: string;
  success: string;
  duplicate: JobView | null;
  shownJobs: number;
}

export const initialUpload: UploadState = {
  picked: [],
  jobs: [],
  projects: [],
  destination: "workspace",
  busy: false,
  error: "",
  success: "",
  duplicate: null,
  shownJobs: PAGE,
};

export type UploadEvent =
  | { type: "pickStarted" }
  | { type: "picked"; files: PickedFile[] }
  | { type: "pickRemoved"; id: string }
  | { type: "startStarted" }
  | { type: "started"; jobs: JobView[]; success: string }
  | { type: "actionStarted" }
  | { type: "actionEnded"; closesDialog: boolean }
  | { type: "jobsLoaded"; jobs: JobView[] }
  | { type: "projectsRead"; projects: Project[] }
  | { type: "destinationChosen"; destination: string }
  | { type: "failed"; error: string }
  | { type: "idle" }
  | { type: "duplicateOpened"; job: JobView }
  | { type: "duplicateClosed" }
  | { type: "moreShown" };

/** The jobs of a reply, each with an id. */
export function jobsFrom(reply: unknown): JobView[] {
  return (Array.isArray(reply) ? reply : []).filter(
    (job): job is JobView => typeof job === "object" && job !== null && typeof (job as JobView).id === "string",
  );
}

/** The picked files of a reply, each with an id. */
export function picksFrom(reply: unknown): PickedFile[] {
  return (Array.isArray(reply) ? reply : []).filter(
    (file): file is PickedFile =>
      typeof file === "object" && file !== null && typeof (file as PickedFile).id === "string",
  );
}

/** The projects of a reply as destinations. */
export function projectsFrom(list: unknown[]): Project[] {
  return list
    .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null)
    .map((item) => ({ value: text(item.id), label: text(item.name) || text(item.title) || null }));
}

export function uploadReducer(state: UploadState, event: UploadEvent): UploadState {
  switch (event.type) {
    case "pickStarted":
      return { ...state, error: "", success: "", busy: true };
    case "picked": {
      // New picks are appended by id, and the list keeps its first ten.
      const next = [...state.picked];
      for (const file of event.files) if (!next.some((known) => known.id === file.id)) next.push(file);
      return { ...state, picked: next.slice(0, MAX_PICKED) };
    }
    case "pickRemoved":
      return { ...state, picked: state.picked.filter((known) => known.id !== event.id) };
    case "startStarted":
      return { ...state, busy: true, error: "", success: "" };
    case "started": {
      // The started jobs first, then the earlier jobs that are not among them.
      const rest = state.jobs.filter((job) => !event.jobs.some((started) => started.id === job.id));
      return { ...state, jobs: [...event.jobs, ...rest], picked: [], success: event.success };
    }
    case "actionStarted":
      return { ...state, busy: true, error: "" };
    case "actionEnded":
      return { ...state, busy: false, ...(event.closesDialog ? { duplicate: null } : {}) };
    case "jobsLoaded":
      return { ...state, jobs: event.jobs };
    case "projectsRead":
      return { ...state, projects: event.projects };
    case "destinationChosen":
      return { ...state, destination: event.destination };
    case "failed":
      return { ...state, error: event.error };
    case "idle":
      return { ...state, busy: false };
    case "duplicateOpened":
      return { ...state, error: "", duplicate: event.job };
    case "duplicateClosed":
      return { ...state, duplicate: null };
    case "moreShown":
      return { ...state, shownJobs: state.shownJobs + PAGE };
  }
}
