#pragma once
// One way to hand a failure on, for every expected result of the program
// (command errors and the JSON readers' refusals alike).

#include <expected>
#include <type_traits>
#include <utility>

namespace lumivare {

// Hands the failure of a result that did not succeed on to the caller,
// moving it out: `if (!read) return pass_on(read);`. A const result's
// failure is copied.
template <class Failed>
auto pass_on(Failed& failed) -> std::unexpected<typename std::remove_cvref_t<Failed>::error_type> {
  return std::unexpected(std::move(failed.error()));
}

}  // namespace lumivare
