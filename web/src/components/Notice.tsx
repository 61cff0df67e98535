import type { ReactNode } from "react";

import { useQuietOnReturn } from "../shared/liveRegions";
import { Icon } from "./Icon";

export type NoticeTone = "info" | "error" | "success";

const ICONS: Readonly<Record<NoticeTone, string>> = { info: "info", error: "alert", success: "check-circle" };

/** A message box. Its content renders as text: never pass markup from the core or a catalog. */
export function Notice({
  tone = "info",
  className,
  children,
}: {
  tone?: NoticeTone;
  className?: string;
  children: ReactNode;
}) {
  // A notice that was there before its view was hidden is not said again when
  // the view is shown again.
  const { ref, quiet, live } = useQuietOnReturn<HTMLDivElement>();
  return (
    <div
      ref={ref}
      className={`notice notice-${tone}${className ? ` ${className}` : ""}`}
      role={tone === "error" && !quiet ? "alert" : "status"}
      aria-live={live}
    >
      <Icon name={ICONS[tone]} />
      <div className="notice-text">{children}</div>
    </div>
  );
}
