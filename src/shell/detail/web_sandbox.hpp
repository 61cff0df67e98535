#pragma once
// Whether the web processes can run in WebKit's bubblewrap sandbox here.
// Internal to the shell.

#include <optional>
#include <string>

namespace lumivare::shell::detail {

// Starts `bubblewrap` (empty: /usr/bin/bwrap, where Debian's WebKitGTK
// looks for it) once, on a thread of its own, with the namespaces the
// sandbox asks for, so that the probe runs while the toolkit, the
// application and the window start. Called once, on the main thread,
// early in start-up; later calls do nothing.
void start_web_sandbox_probe(const std::string& bubblewrap = {});

// Why the web processes cannot run in the sandbox here, or nothing when
// they can: bubblewrap must have run in the probe (it cannot where it is
// missing, or where user namespaces and the other namespaces are refused,
// as in some containers), and the runtime folder must leave room for the
// sandbox's sockets. Without either WebKit could not start a single web
// process with the sandbox on, so the program runs them unsandboxed rather
// than not at all, and says so. Waits for the probe to end; called once, on
// the main thread, before the web context is made.
std::optional<std::string> web_sandbox_refusal();

}  // namespace lumivare::shell::detail
