export declare const localeOptions: readonly {
  readonly tag: "en-US" | "es-ES" | "fr-FR" | "de-DE" | "hi-IN" | "ar-SA";
  readonly label: string;
}[];
export declare const localeTags: readonly ("en-US" | "es-ES" | "fr-FR" | "de-DE" | "hi-IN" | "ar-SA")[];
export declare const SOURCE_LOCALE: "en-US";
