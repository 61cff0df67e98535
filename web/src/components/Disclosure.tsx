import { useId, useState, type ReactNode } from "react";

import { Icon } from "./Icon";

interface DisclosureProps {
  /** The classes of the whole section. */
  className: string;
  /** What the toggle shows before its chevron. */
  summary: ReactNode;
  children?: ReactNode;
}

/**
 * A section closed at first, opened and closed by a button with a down
 * chevron. The button says whether the section is open and names the part
 * it shows: the engine of the desktop gives a details element's summary no
 * role and no expanded state, so a screen reader could tell neither.
 */
export function Disclosure({ className, summary, children }: DisclosureProps) {
  const [open, setOpen] = useState(false);
  const regionId = useId();
  return (
    <div className={className}>
      <button
        type="button"
        className="disclosure-toggle"
        aria-expanded={open}
        aria-controls={regionId}
        onClick={() => setOpen(!open)}
      >
        {summary}
        <Icon name="chevron-down" />
      </button>
      <div id={regionId} className="disclosure-region" hidden={!open}>
        {children}
      </div>
    </div>
  );
}
