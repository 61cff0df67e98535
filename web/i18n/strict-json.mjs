// The strict JSON reader for translation texts: the source catalogs read by
// the generator and the catalogs and manifests the interface downloads.
//
// JSON.parse keeps the last of two members with the same name and nests
// without limit. This reader refuses repeated and non-text member names,
// limits the text's size and nesting, and builds objects without a
// prototype, so that looking up a key such as "constructor" or "toString"
// never finds an inherited member instead of a translation.

/** Texts longer than this many UTF-8 bytes are refused before parsing. */
export const MAX_TRANSLATION_BYTES = 3_000_000;
/** The top-level value is at depth 0; a value deeper than this is refused. */
export const MAX_TRANSLATION_DEPTH = 12;

const WHITESPACE = new Set([" ", "\t", "\r", "\n"]);
// A number, true, false or null runs until one of these (or the end).
const SCALAR_END = new Set([" ", "\t", "\r", "\n", ",", "}", "]"]);

class StrictJsonFailure extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

/** The number of UTF-8 bytes of a text, without encoding it. */
export function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else {
        bytes += 3;
      }
    } else {
      // Other BMP characters, and lone surrogates, which an encoder writes
      // as the three bytes of U+FFFD.
      bytes += 3;
    }
  }
  return bytes;
}

/**
 * Parses a JSON text strictly.
 * @param {string} text
 * @returns {{ok: true, value: unknown} | {ok: false, error: string}}
 *   error is one of translation_too_large, translation_too_deep,
 *   duplicate_or_invalid_key and invalid_json.
 */
export function parseStrictJson(text) {
  if (typeof text !== "string") return { ok: false, error: "invalid_json" };
  if (utf8Length(text) > MAX_TRANSLATION_BYTES) return { ok: false, error: "translation_too_large" };
  const reader = new Reader(text);
  try {
    reader.skipWhitespace();
    const value = reader.value(0);
    reader.skipWhitespace();
    if (reader.position !== text.length) throw new StrictJsonFailure("invalid_json");
    return { ok: true, value };
  } catch (failure) {
    if (failure instanceof StrictJsonFailure) return { ok: false, error: failure.code };
    // JSON.parse of a malformed token.
    if (failure instanceof SyntaxError) return { ok: false, error: "invalid_json" };
    throw failure;
  }
}

class Reader {
  constructor(text) {
    this.text = text;
    this.position = 0;
  }

  skipWhitespace() {
    while (this.position < this.text.length && WHITESPACE.has(this.text[this.position])) this.position += 1;
  }

  value(depth) {
    if (depth > MAX_TRANSLATION_DEPTH) throw new StrictJsonFailure("translation_too_deep");
    const first = this.text[this.position];
    if (first === "{") return this.object(depth);
    if (first === "[") return this.array(depth);
    if (first === '"') return this.string();
    return this.scalar();
  }

  object(depth) {
    this.position += 1;
    const result = Object.create(null);
    this.skipWhitespace();
    if (this.text[this.position] === "}") {
      this.position += 1;
      return result;
    }
    for (;;) {
      if (depth + 1 > MAX_TRANSLATION_DEPTH) throw new StrictJsonFailure("translation_too_deep");
      if (this.position >= this.text.length) throw new StrictJsonFailure("invalid_json");
      if (this.text[this.position] !== '"') throw new StrictJsonFailure("duplicate_or_invalid_key");
      const key = this.string();
      if (Object.hasOwn(result, key)) throw new StrictJsonFailure("duplicate_or_invalid_key");
      this.skipWhitespace();
      this.expect(":");
      this.skipWhitespace();
      // Without a prototype, "__proto__" is a member like any other.
      result[key] = this.value(depth + 1);
      this.skipWhitespace();
      if (this.text[this.position] === ",") {
        this.position += 1;
        this.skipWhitespace();
        continue;
      }
      this.expect("}");
      return result;
    }
  }

  array(depth) {
    this.position += 1;
    const result = [];
    this.skipWhitespace();
    if (this.text[this.position] === "]") {
      this.position += 1;
      return result;
    }
    for (;;) {
      result.push(this.value(depth + 1));
      this.skipWhitespace();
      if (this.text[this.position] === ",") {
        this.position += 1;
        this.skipWhitespace();
        continue;
      }
      this.expect("]");
      return result;
    }
  }

  string() {
    // The token runs to the next double quote that no backslash escapes;
    // JSON.parse then decodes it and refuses bad escapes and raw control
    // characters.
    let end = this.position + 1;
    for (;;) {
      if (end >= this.text.length) throw new StrictJsonFailure("invalid_json");
      const character = this.text[end];
      if (character === "\\") end += 2;
      else if (character === '"') break;
      else end += 1;
    }
    const token = this.text.slice(this.position, end + 1);
    this.position = end + 1;
    return JSON.parse(token);
  }

  scalar() {
    let end = this.position;
    while (end < this.text.length && !SCALAR_END.has(this.text[end])) end += 1;
    const token = this.text.slice(this.position, end);
    // JSON.parse would accept a whole container or string here; only a
    // number, true, false or null may form a bare token.
    if (!/^(?:-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?|true|false|null)$/.test(token)) {
      throw new StrictJsonFailure("invalid_json");
    }
    this.position = end;
    return JSON.parse(token);
  }

  expect(character) {
    if (this.text[this.position] !== character) throw new StrictJsonFailure("invalid_json");
    this.position += 1;
  }
}
