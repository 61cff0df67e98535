#pragma once
// Whether the web processes can run in WebKit's bubblewrap sandbox here.
// Internal to the shell.

namespace lumivare::shell::detail {

// Runs bubblewrap once with the namespaces the sandbox asks for: true when
// that works. Where it cannot (bubblewrap missing, or user namespaces and
// the other namespaces refused, as in some containers), WebKit could not
// start a single web process with the sandbox on, so the program runs them
// unsandboxed rather than not at all. Blocks for the few milliseconds the
// probe takes; called once, on the main thread, before the web context is
// made.
bool web_sandbox_available();

}  // namespace lumivare::shell::detail
