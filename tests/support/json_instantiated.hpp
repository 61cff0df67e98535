#pragma once
// nlohmann::json's own code (its member functions, the serializer behind
// dump and the parsers behind parse from a string or a C string) is compiled
// once, in the test support library (json_instantiated.cpp), instead of in
// every test unit that uses it: unoptimised and under the sanitizers it is
// about a quarter of a command test's compile. Put in front of every unit
// that links the support library (tests/CMakeLists.txt).

#include <string>

#include <nlohmann/json.hpp>

// `kind` is `extern` or nothing: a keyword, where parentheses cannot go.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LUMIVARE_JSON_INSTANTIATIONS(kind)                                                                             \
  kind template class nlohmann::basic_json<>;                                                                          \
  kind template class nlohmann::detail::serializer<nlohmann::json>;                                                    \
  kind template class nlohmann::detail::lexer<nlohmann::json,                                                          \
                                              nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;  \
  kind template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;  \
  kind template class nlohmann::detail::parser<nlohmann::json,                                                         \
                                               nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  kind template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  kind template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                           \
  kind template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
// NOLINTEND(bugprone-macro-parentheses)

LUMIVARE_JSON_INSTANTIATIONS(extern)
