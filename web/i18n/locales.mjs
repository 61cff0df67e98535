// The six locales of the interface, in the order they are offered. A label
// is the language's own name and is never translated.

export const localeOptions = Object.freeze([
  Object.freeze({ tag: "en-US", label: "English" }),
  Object.freeze({ tag: "es-ES", label: "Español" }),
  Object.freeze({ tag: "fr-FR", label: "Français" }),
  Object.freeze({ tag: "de-DE", label: "Deutsch" }),
  Object.freeze({ tag: "hi-IN", label: "हिन्दी" }),
  Object.freeze({ tag: "ar-SA", label: "العربية" }),
]);

export const localeTags = Object.freeze(localeOptions.map((option) => option.tag));

/** The locale every other catalog is checked against. */
export const SOURCE_LOCALE = "en-US";
