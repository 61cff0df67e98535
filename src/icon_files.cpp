// A build tool, not part of the program: writes the window icon as the PNG
// files of an icon theme (<folder>/<N>x<N>/apps/<name>.png), in the sizes
// and the scaling the window itself uses, so that the desktop entry's icon
// is the one the window shows.
//
//     lumivare_icon_files FOLDER NAME

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/window_icon.hpp"
#include "shell/detail/shell_app.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: lumivare_icon_files FOLDER NAME\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string name = argv[2];
  const auto sizes = lumivare::shell::detail::scale_window_icon(lumivare::make_window_icon());
  if (sizes.empty()) {
    std::fputs("lumivare_icon_files: the window icon could not be scaled\n", stderr);
    return 1;
  }
  for (const auto& pixbuf : sizes) {
    const int size = gdk_pixbuf_get_width(pixbuf.get());
    const std::filesystem::path apps = folder / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code error;
    std::filesystem::create_directories(apps, error);
    const std::filesystem::path file = apps / (name + ".png");
    lumivare::GErrorSlot failure;
    if (error || gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", failure.out(), nullptr) != TRUE) {
      std::fprintf(stderr, "lumivare_icon_files: cannot write %s: %s\n", file.c_str(),
                   failure.message_or(error ? error.message().c_str() : "unknown failure"));
      return 1;
    }
  }
  return 0;
}
