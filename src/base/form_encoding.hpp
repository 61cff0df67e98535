#pragma once
// The application/x-www-form-urlencoded serialisation and parsing of the
// WHATWG URL standard, which the service's and the web application's links
// assume. General URL libraries follow RFC 3986 instead and leave "/" and
// other sub-delimiters raw in a query, or encode a space as "%20"; these
// functions give the browser's bytes exactly.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivare {

using FormParameter = std::pair<std::string, std::string>;

// One name or value: ASCII letters and digits and "*", "-", ".", "_" stay,
// a space becomes "+", every other byte of the UTF-8 text becomes "%" and
// two upper-case hexadecimal digits.
std::string form_encode_component(std::string_view text);

// Appends "name=value" (both encoded) to a query, with "&" before it unless
// the query is empty.
void append_form_parameter(std::string& query, std::string_view name, std::string_view value);

// The parameters joined in order: "a=1&b=2".
std::string form_encode(const std::vector<FormParameter>& parameters);

// "%XX" becomes its byte; a "%" without two hexadecimal digits after it
// stays as it is. No other byte changes, "+" included.
std::string percent_decode(std::string_view text);

// Splits a query (without "?") at "&", skipping empty pieces, each at its
// first "=" (none: an empty value); "+" becomes a space and "%XX" its byte,
// a "%" without two hexadecimal digits after it stays as it is. The bytes
// are then read as UTF-8, ill-formed sequences becoming U+FFFD.
std::vector<FormParameter> form_decode(std::string_view query);

}  // namespace lumivare
