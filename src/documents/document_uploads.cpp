#include "documents/document_uploads.hpp"

#include <memory>
#include <utility>

#include "base/pass_on.hpp"
#include "core/app_state.hpp"

namespace lumivare::documents {

void install_document_uploads(AppState& state, std::filesystem::path queue_path, std::vector<UploadJob> jobs) {
  auto documents = std::make_shared<DocumentUploads>(std::move(queue_path), std::move(jobs));
  state.subsystems.add(documents);
  state.session_end.join({.clear_after_sign_out = [documents]() -> Result<void> {
    auto picked = documents->picked_files.lock_or_error();
    if (!picked) return pass_on(picked);
    (*picked)->clear();
    return {};
  }});
}

DocumentUploads& documents_of(AppState& state) {
  // The set keeps its objects for its own life, which is AppState's.
  return *state.subsystems.get<DocumentUploads>();
}

}  // namespace lumivare::documents
