export declare const MAX_TRANSLATION_BYTES: number;
export declare const MAX_TRANSLATION_DEPTH: number;
export declare function utf8Length(text: string): number;
export declare function parseStrictJson(text: unknown): { ok: true; value: unknown } | { ok: false; error: string };
