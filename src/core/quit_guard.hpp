#pragma once
// Every way of ending the program passes here: the menu's quit item,
// desktop_quit and any exit request the shell raises itself. An active
// recording or running uploads refuse the quit, open the view where the user
// can finish that work and tell the web interface why; otherwise the work
// bound to the session is stopped and the program ends.

#include <optional>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/application.hpp"

namespace lumivare {

struct AppState;

enum class QuitBlock { capture_active, uploads_active };

// What refuses quitting now: an active recording first, then running
// uploads; nothing when quitting may proceed.
std::optional<QuitBlock> quit_block(AppState& state);

// The menu's and desktop_quit's quit: refused on the terms above, or else an
// exit request with code 0 that passes on_run_event and ends the process.
void request_quit(shell::AppHandle& app);

// The shell's run-event handler. An exit request is prevented on the terms
// above; an allowed one cancels the session-bound work (once per process)
// and lets the exit proceed.
void on_run_event(shell::AppHandle& app, shell::RunEvent& event);

}  // namespace lumivare
