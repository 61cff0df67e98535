# Turns the generated translation bundle into a C++ source that holds its
# bytes in an array initializer: g++ 12 has no #embed, and a string literal
# of this size passes some compilers' limits.
#
#   cmake -DINPUT=<translations.json> -DOUTPUT=<file.cpp> -P embed_bundle.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "embed_bundle: ${INPUT} is empty")
endif()
# 0x and two hex digits per byte, 32 bytes per line (CMake's regular
# expressions have no repetition count, hence the repeated pattern).
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 32 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp" "// Generated from the translation bundle by embed_bundle.cmake. Do not edit.
#include \"translations/translation_bundle.hpp\"

namespace lumivare {
namespace {

constexpr unsigned char kBundle[${size}] = {
    ${bytes}
};

}  // namespace

std::string_view embedded_translation_bundle() noexcept {
  return {reinterpret_cast<const char*>(kBundle), sizeof kBundle};
}

}  // namespace lumivare
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
