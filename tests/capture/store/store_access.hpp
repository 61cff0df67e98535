#pragma once
// What tests reach of a CaptureStore's private state: its locks, to hold or
// poison them, and its records, to seed them as recovery leaves them (with
// no revision) or to take them away while a writer runs. Likewise the
// upload tokens' map, to enter a token as a running upload would, count the
// entries or poison it.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/guarded.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/upload_tokens.hpp"

namespace lumivare::capture {

struct CaptureStoreTestAccess {
  static Guarded<std::monostate>& operation_lock(CaptureStore& store) { return store.operation_lock_; }
  static ActiveCaptureSlot& slot(CaptureStore& store) { return store.slot_; }
  static Guarded<CaptureRecords>& records(CaptureStore& store) { return *store.records_; }
  static std::shared_ptr<Guarded<CaptureRecords>>& records_handle(CaptureStore& store) { return store.records_; }
  static Guarded<InFlightUploads>& in_flight_uploads(CaptureStore& store) { return *store.in_flight_uploads_; }
  static Guarded<std::map<std::string, std::string>>& started_device_ids(CaptureStore& store) {
    return store.started_device_ids_;
  }
  static std::atomic<bool>& compression_busy(CaptureStore& store) { return store.compression_busy_; }
};

struct UploadTokensTestAccess {
  static Guarded<RecordingUploadTokens>& tokens(UploadTokens& tokens) { return tokens.tokens_; }
};

namespace testing {

inline Guarded<std::monostate>& operation_lock_of(CaptureStore& store) {
  return CaptureStoreTestAccess::operation_lock(store);
}
inline ActiveCaptureSlot& slot_of(CaptureStore& store) { return CaptureStoreTestAccess::slot(store); }
inline Guarded<CaptureRecords>& records_of(CaptureStore& store) { return CaptureStoreTestAccess::records(store); }
inline Guarded<InFlightUploads>& in_flight_uploads_of(CaptureStore& store) {
  return CaptureStoreTestAccess::in_flight_uploads(store);
}

inline Guarded<RecordingUploadTokens>& tokens_of(UploadTokens& tokens) {
  return UploadTokensTestAccess::tokens(tokens);
}

}  // namespace testing
}  // namespace lumivare::capture
