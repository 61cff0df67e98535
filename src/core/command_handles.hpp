#pragma once
// The two handles that command bodies and their tasks are given, declared
// for the headers that only pass them on: the program's state
// (core/app_state.hpp) and the application handle (shell/app_handle.hpp).
// Such a header includes this one rather than either definition, which
// would bring every manager of the state, or GTK, into each file that
// includes it.

namespace lumivare {
struct AppState;
namespace shell {
class AppHandle;
}
}  // namespace lumivare
