#pragma once
// Whether the web processes can run in WebKit's bubblewrap sandbox here.
// Internal to the shell.

#include <string>

namespace lumivare::shell::detail {

// Starts `bubblewrap` (empty: /usr/bin/bwrap, where Debian's WebKitGTK
// looks for it) once, on a thread of its own, with the namespaces the
// sandbox asks for, so that the probe runs while the toolkit, the
// application and the window start. Called once, on the main thread,
// early in start-up; later calls do nothing.
void start_web_sandbox_probe(const std::string& bubblewrap = {});

// The probe's answer (starting it now if it was not started): true when
// bubblewrap ran. Where it cannot (bubblewrap missing, or user namespaces
// and the other namespaces refused, as in some containers), WebKit could
// not start a single web process with the sandbox on, so the program runs
// them unsandboxed rather than not at all. Waits for the probe to end;
// called once, on the main thread, before the web context is made.
bool web_sandbox_available();

}  // namespace lumivare::shell::detail
