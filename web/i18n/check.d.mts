export interface ScopeSettings {
  environment: string;
  platform: string;
  schema: string;
}
export interface CatalogSettings extends ScopeSettings {
  locale: string;
}
export declare const MAX_TRANSLATION_UNITS: number;
export declare function canonicalJson(value: unknown): string;
export declare function sha256Hex(text: string): Promise<string>;
export declare function catalogIntegrity(catalog: unknown): Promise<{ bytes: number; hash: string }>;
export declare function checkMessages(messages: unknown, source: Readonly<Record<string, string>>): string[];
export declare function checkManifest(
  manifest: unknown,
  settings: ScopeSettings,
  minimumRevision: number,
): { ok: true } | { ok: false; error: string };
export declare function checkCatalog(
  snapshot: unknown,
  settings: CatalogSettings,
  source: Readonly<Record<string, string>>,
  minimumRevision: number,
): Promise<{ ok: true; snapshot: unknown } | { ok: false; error: string }>;
