import type { ReactNode } from "react";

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
  return (
    <div
      className={`notice notice-${tone}${className ? ` ${className}` : ""}`}
      role={tone === "error" ? "alert" : "status"}
    >
      <Icon name={ICONS[tone]} />
      <div className="notice-text">{children}</div>
    </div>
  );
}
