// Whether a source of questions (a recording, a document, a project or the
// workspace) is ready to be asked about, from the service's record of it.

import { isObject } from "./replies";

export function isSourceReady(item: unknown, kind: string): boolean {
  if (kind === "project" || kind === "workspace") return true;
  const record = isObject(item) ? item : {};
  if (kind === "recording") {
    const capabilities = isObject(record.capabilities) ? record.capabilities : {};
    const core = isObject(capabilities.core) ? capabilities.core : {};
    const qa = isObject(capabilities.qa) ? capabilities.qa : {};
    return core.qaReady === true && qa.enabled === true;
  }
  if (record.ready === false) return false;
  if (record.ready === true) return true;
  const indexing = typeof record.indexingStatus === "string" ? record.indexingStatus : "";
  const status = indexing !== "" ? indexing : typeof record.status === "string" ? record.status : "";
  return ["ready", "completed", "indexed"].includes(status.toLowerCase());
}
