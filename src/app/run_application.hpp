#pragma once
// The process's entry: prepares process-wide services, assembles the shell
// with its services and the program's handlers, builds the built-in
// context on its own thread, builds the application and runs its loop.

namespace lumivare {

[[noreturn]] void run_application(int argc, char** argv);

// What main() does: nothing but run_application.
[[noreturn]] void app_main(int argc, char** argv);

}  // namespace lumivare
