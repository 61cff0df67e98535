// Opens the document dialog of document_pick_files on a real GTK main loop
// and prints what it answered as one JSON line: the chosen paths (null for
// a location that is not a local file), or {"error": code}. Driven by
// document_dialog_test.py under Xvfb.

#include <gtk/gtk.h>

#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "documents/document_picking.hpp"
#include "shell/app_handle.hpp"
#include "support/run_task.hpp"

namespace {

using namespace lumivare;

// Only what the dialog reaches of the shell: no windows, so the dialog
// opens without a parent.
class ProbeApp final : public shell::AppHandle {
 public:
  const shell::BuiltInContext& context() const override { return context_; }
  shell::Window* get_window(std::string_view) override { return nullptr; }
  shell::ShellResult<void> emit(std::string_view, const nlohmann::json&) override { return {}; }
  shell::ShellResult<void> open_url(std::string_view) override { return {}; }
  shell::ShellResult<void> open_path(std::string_view) override { return {}; }
  shell::ProgramSlot& program_slot() const override { return program_slot_; }
  void run_on_main_thread(std::function<void()> job) override { job(); }
  [[noreturn]] void exit(int code) override { std::_Exit(code); }  // as the real shell ends

 private:
  shell::BuiltInContext context_;
  mutable shell::ProgramSlot program_slot_;
};

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ProbeApp app;
  std::thread asker([&app] {
    const documents::DocumentDialog dialog = documents::native_document_dialog();
    auto chosen = lumivare::testing::run_task(dialog(&app), std::chrono::seconds(120));
    nlohmann::json line;
    if (chosen) {
      line = nlohmann::json::array();
      for (const auto& path : *chosen) line.push_back(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
    } else {
      line = nlohmann::json::object();
      line["error"] = chosen.error().code;
    }
    std::cout << line.dump() << std::endl;
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  asker.join();
  return 0;
}
