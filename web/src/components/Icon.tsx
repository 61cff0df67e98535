// The icon set: small stroked SVGs in the text colour. Arrows and chevrons
// that point along the reading direction carry `icon-directional`, which
// the style sheet mirrors in right-to-left text.

import type { ReactNode } from "react";

const PATHS: Readonly<Record<string, ReactNode>> = {
  pin: <path d="M9 4h6l-1 6 3 3v1H7v-1l3-3-1-6zM12 14v6" />,
  "pin-off": (
    <>
      <path d="M9 4h6l-1 6 3 3v1H7v-1l3-3-1-6zM12 14v6" />
      <path d="M4 4l16 16" />
    </>
  ),
  gear: (
    <>
      <circle cx="12" cy="12" r="2.6" />
      <path d="M10.3 3.5h3.4l.5 2.4 1.6.9 2.3-.8 1.7 2.9-1.8 1.6v1.9l1.8 1.6-1.7 2.9-2.3-.8-1.6.9-.5 2.4h-3.4l-.5-2.4-1.6-.9-2.3.8-1.7-2.9 1.8-1.6v-1.9L4.2 8.9l1.7-2.9 2.3.8 1.6-.9.5-2.4z" />
    </>
  ),
  ellipsis: (
    <>
      <circle cx="5.5" cy="12" r="1.2" fill="currentColor" />
      <circle cx="12" cy="12" r="1.2" fill="currentColor" />
      <circle cx="18.5" cy="12" r="1.2" fill="currentColor" />
    </>
  ),
  "chevron-up": <path d="M6 15l6-6 6 6" />,
  "chevron-down": <path d="M6 9l6 6 6-6" />,
  "chevron-left": <path d="M15 6l-6 6 6 6" />,
  minus: <path d="M5 12h14" />,
  close: <path d="M6 6l12 12M18 6L6 18" />,
  refresh: <path d="M20 11a8 8 0 0 0-14.3-4.9L4 8M4 4v4h4M4 13a8 8 0 0 0 14.3 4.9L20 16M20 20v-4h-4" />,
  alert: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7.5v5.5M12 16.2v.3" />
    </>
  ),
  check: <path d="M5 12.5l4.5 4.5L19 7.5" />,
  "check-circle": (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M8 12.5l2.8 2.8L16.5 9.5" />
    </>
  ),
  info: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v5.5M12 7.5v.3" />
    </>
  ),
  mic: (
    <>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21" />
    </>
  ),
  message: <path d="M5 5h14a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-8l-4 3.5V16H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z" />,
  upload: <path d="M12 15V4M7.5 8.5L12 4l4.5 4.5M5 15v4h14v-4" />,
  maximize: <path d="M14 4h6v6M10 20H4v-6M20 4l-6.5 6.5M4 20l6.5-6.5" />,
  "arrow-right": <path d="M5 12h14M13 6l6 6-6 6" />,
  external: <path d="M8 16L16 8M9.5 8H16v6.5" />,
  eye: (
    <>
      <path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z" />
      <circle cx="12" cy="12" r="2.8" />
    </>
  ),
  "eye-off": (
    <>
      <path d="M10 5.7c.6-.1 1.3-.2 2-.2 6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.4 3.2M6.5 7.2A15.5 15.5 0 0 0 2.5 12S6 18.5 12 18.5c1.6 0 3-.4 4.2-1" />
      <path d="M4 4l16 16M9.9 10a2.8 2.8 0 0 0 4 4" />
    </>
  ),
  shield: <path d="M12 3l7 3v5.5c0 4.2-3 7.8-7 9.5-4-1.7-7-5.3-7-9.5V6l7-3z" />,
  browser: (
    <>
      <rect x="3" y="4.5" width="18" height="15" rx="2" />
      <path d="M3 9h18M6.5 6.8h.2M9 6.8h.2" />
    </>
  ),
  "log-out": <path d="M10 5H5v14h5M14 8l4 4-4 4M18 12H9" />,
  power: <path d="M12 3.5V12M7 6.3a7.5 7.5 0 1 0 10 0" />,
  // ---- Activity, Ask and Upload.
  assistant: (
    <>
      <rect x="4.5" y="7.5" width="15" height="11" rx="3" />
      <path d="M12 4v3.5M9 12.5v1M15 12.5v1M2.5 12v3M21.5 12v3" />
    </>
  ),
  video: (
    <>
      <rect x="3" y="6.5" width="12.5" height="11" rx="2" />
      <path d="M15.5 10.5l5-3v9l-5-3" />
    </>
  ),
  clock: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v5l3 2" />
    </>
  ),
  calendar: (
    <>
      <rect x="4" y="5.5" width="16" height="14.5" rx="2" />
      <path d="M4 10h16M8.5 3.5v4M15.5 3.5v4" />
    </>
  ),
  square: <rect x="6.5" y="6.5" width="11" height="11" rx="1.5" />,
  "chevron-right": <path d="M9 6l6 6-6 6" />,
  circle: <circle cx="12" cy="12" r="7.5" />,
  plus: <path d="M12 5v14M5 12h14" />,
  search: (
    <>
      <circle cx="11" cy="11" r="6.5" />
      <path d="M16 16l4.5 4.5" />
    </>
  ),
  layers: <path d="M12 4l8.5 4.5L12 13 3.5 8.5 12 4zM3.5 12.5L12 17l8.5-4.5M3.5 16.5L12 21l8.5-4.5" />,
  book: <path d="M5 4.5h9.5a3 3 0 0 1 3 3V20H8a3 3 0 0 1-3-3V4.5zM5 17a3 3 0 0 1 3-3h9.5" />,
  "arrow-up": <path d="M12 19V5M6 11l6-6 6 6" />,
  document: (
    <>
      <path d="M7 3.5h7l4.5 4.5v12.5H7a1.5 1.5 0 0 1-1.5-1.5V5A1.5 1.5 0 0 1 7 3.5z" />
      <path d="M14 3.5V8h4.5M9 13h6M9 16.5h6" />
    </>
  ),
  "document-plus": (
    <>
      <path d="M7 3.5h7l4.5 4.5v12.5H7a1.5 1.5 0 0 1-1.5-1.5V5A1.5 1.5 0 0 1 7 3.5z" />
      <path d="M14 3.5V8h4.5M12 11v6M9 14h6" />
    </>
  ),
  folder: (
    <path d="M3.5 6.5a1.5 1.5 0 0 1 1.5-1.5h4.5l2 2.5H19a1.5 1.5 0 0 1 1.5 1.5v9A1.5 1.5 0 0 1 19 19.5H5A1.5 1.5 0 0 1 3.5 18V6.5z" />
  ),
  "rotate-ccw": <path d="M4 5v5h5M4.6 14.5A8 8 0 1 0 6.3 7L4 10" />,
  "upload-cloud": (
    <path d="M7 18.5a4.5 4.5 0 0 1-.6-8.96A6 6 0 0 1 18 9a4 4 0 0 1-.5 9.5M12 12.5v8M8.8 15.5L12 12.3l3.2 3.2" />
  ),
  // ---- The recording screens.
  "arrow-left": <path d="M19 12H5M11 6l-6 6 6 6" />,
  bookmark: <path d="M7 4h10v16l-5-4-5 4V4z" />,
  pause: <path d="M9 5v14M15 5v14" />,
  play: <path d="M8 5l11 7-11 7V5z" />,
  download: <path d="M12 4v11M7.5 10.5L12 15l4.5-4.5M5 19h14" />,
  trash: <path d="M5 7h14M10 7V4.5h4V7M7 7l1 13h8l1-13M10.5 11v5M13.5 11v5" />,
  "file-audio": (
    <>
      <path d="M6 3h8l4 4v14H6V3zM14 3v4h4" />
      <path d="M10 16.5v-5l4-1v5M10 16.5a1.3 1.3 0 1 1-2.6 0 1.3 1.3 0 0 1 2.6 0zM14 15.5a1.3 1.3 0 1 1-2.6 0 1.3 1.3 0 0 1 2.6 0z" />
    </>
  ),
  loader: <path d="M12 3a9 9 0 1 0 9 9" />,
};

const DIRECTIONAL = new Set(["arrow-right", "chevron-left", "external", "log-out", "chevron-right", "arrow-left"]);

export type IconName = keyof typeof PATHS;

export function Icon({ name, size = 16 }: { name: string; size?: number }) {
  return (
    <svg
      className={DIRECTIONAL.has(name) ? "icon icon-directional" : "icon"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {PATHS[name]}
    </svg>
  );
}

/** The provider marks of the browser sign-in buttons (18 by 18). */
export function GoogleMark() {
  return (
    <svg className="provider-mark" width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" focusable="false">
      <path
        fill="#4285F4"
        d="M17.64 9.2c0-.64-.06-1.25-.16-1.84H9v3.48h4.84a4.14 4.14 0 0 1-1.8 2.72v2.26h2.92c1.7-1.57 2.68-3.88 2.68-6.62z"
      />
      <path
        fill="#34A853"
        d="M9 18c2.43 0 4.47-.8 5.96-2.18l-2.92-2.26c-.8.54-1.84.86-3.04.86-2.34 0-4.33-1.58-5.04-3.7H.96v2.33A9 9 0 0 0 9 18z"
      />
      <path
        fill="#FBBC05"
        d="M3.96 10.72A5.4 5.4 0 0 1 3.68 9c0-.6.1-1.18.28-1.72V4.95H.96A9 9 0 0 0 0 9c0 1.45.35 2.83.96 4.05l3-2.33z"
      />
      <path
        fill="#EA4335"
        d="M9 3.58c1.32 0 2.5.45 3.44 1.35l2.58-2.59A9 9 0 0 0 .96 4.95l3 2.33C4.67 5.16 6.66 3.58 9 3.58z"
      />
    </svg>
  );
}

export function AppleMark() {
  return (
    <svg className="provider-mark" width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        d="M14.1 9.56c-.02-2.05 1.68-3.04 1.75-3.09-.96-1.4-2.44-1.59-2.97-1.61-1.26-.13-2.47.75-3.11.75-.65 0-1.63-.73-2.68-.71a3.97 3.97 0 0 0-3.36 2.04c-1.44 2.49-.37 6.17 1.03 8.19.69.99 1.5 2.1 2.57 2.06 1.04-.04 1.43-.67 2.68-.67 1.25 0 1.6.67 2.7.65 1.11-.02 1.82-1 2.49-2 .79-1.15 1.11-2.27 1.13-2.33-.03-.01-2.17-.83-2.2-3.3zM12.07 3.54c.57-.7.95-1.65.85-2.61-.82.03-1.82.55-2.41 1.24-.53.61-.99 1.59-.87 2.53.92.07 1.85-.46 2.43-1.16z"
      />
    </svg>
  );
}
