// Sizes, durations and clock times as every view shows them, in the
// effective locale's digits.

import { formatNumber, translate } from "../i18n/translate";

export function formatBytes(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return translate("Size unavailable");
  if (n < 1024) return `${formatNumber(n)} B`;
  if (n < 1_048_576) return `${formatNumber(Math.round(n / 1024))} KB`;
  return `${formatNumber(n / 1_048_576, { minimumFractionDigits: 1, maximumFractionDigits: 1 })} MB`;
}

export function formatDuration(seconds: unknown): string {
  const whole = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = formatNumber(whole % 60, { minimumIntegerDigits: 2 });
  return hours > 0
    ? `${formatNumber(hours)}:${formatNumber(minutes, { minimumIntegerDigits: 2 })}:${rest}`
    : `${formatNumber(minutes)}:${rest}`;
}

/** Times in the effective locale: hours and two-digit minutes. */
export function formatClock(locale: string, at: number | Date, weekday = false): string {
  const options: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit" };
  if (weekday) options.weekday = "short";
  try {
    return new Intl.DateTimeFormat(locale, options).format(at);
  } catch {
    return "";
  }
}

/**
 * The accessible name of a control whose fuller label differs from what it
 * shows: the shown words first, so that saying what is on screen reaches it
 * (by voice, say), then the label.
 */
export function shownThenLabel(shown: string, label: string): string {
  return `${shown}, ${label}`;
}

/**
 * The same for a label that may already hold the shown words (in some
 * languages it does, in others the words part): the label alone when it
 * holds them, else the shown words first.
 */
export function labelHoldingShown(shown: string, label: string): string {
  return label.toLocaleLowerCase().includes(shown.toLocaleLowerCase()) ? label : shownThenLabel(shown, label);
}
