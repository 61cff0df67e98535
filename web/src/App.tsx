import { useEffect, useState } from "react";

import { listen, rejectionText } from "./bridge";

// The six events the desktop core sends.
export const DESKTOP_EVENTS = [
  "desktop:session",
  "desktop:uploads",
  "desktop:navigate",
  "desktop:window-error",
  "desktop:quit-blocked",
  "desktop:check-updates",
] as const;

interface ReceivedEvent {
  key: number;
  name: string;
  payload: string;
}

type BridgeState = { kind: "opening" } | { kind: "connected" } | { kind: "failed"; reason: string };

export function App() {
  const [bridge, setBridge] = useState<BridgeState>({ kind: "opening" });
  const [events, setEvents] = useState<ReceivedEvent[]>([]);

  useEffect(() => {
    let active = true;
    let received = 0;
    const stops: Array<() => Promise<void>> = [];
    Promise.all(
      DESKTOP_EVENTS.map((name) =>
        listen(name, (event) => {
          received += 1;
          const entry = { key: received, name: event.event, payload: JSON.stringify(event.payload) };
          setEvents((previous) => [...previous, entry]);
        }),
      ),
    ).then(
      (unlisteners) => {
        stops.push(...unlisteners);
        if (active) {
          setBridge({ kind: "connected" });
        } else {
          stops.forEach((stop) => void stop().catch(() => {}));
        }
      },
      (rejection: unknown) => {
        if (active) setBridge({ kind: "failed", reason: rejectionText(rejection) });
      },
    );
    return () => {
      active = false;
      stops.forEach((stop) => void stop().catch(() => {}));
    };
  }, []);

  return (
    <main className="desktop-shell">
      <header className="app-header">
        <div className="header-brand" role="presentation" data-lumivare-drag-region="deep">
          <span className="wordmark">Lumivare</span>
        </div>
        <div className="header-actions" data-lumivare-drag-region="false" />
      </header>
      <section className="launch-state">
        <output className="muted" data-testid="bridge-status" data-state={bridge.kind}>
          {bridge.kind === "opening" && "Opening your companion…"}
          {bridge.kind === "connected" && "Connected to Lumivare."}
          {bridge.kind === "failed" && bridge.reason}
        </output>
        <ol className="event-log" data-testid="events">
          {events.map((entry) => (
            <li key={entry.key}>
              {entry.name} {entry.payload}
            </li>
          ))}
        </ol>
      </section>
    </main>
  );
}
