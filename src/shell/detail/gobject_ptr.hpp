#pragma once
// Owning pointers for GLib objects, so no reference is released by hand.
// Internal to the shell: only its .cpp files include this.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace lumivare::shell::detail {

// Holds one reference to a GObject and releases it when destroyed.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" result).
  static GObjectPtr adopt(T* object) noexcept { return GObjectPtr(object); }
  // Adds a reference of its own to an object the caller does not own.
  static GObjectPtr retain(T* object) noexcept {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr(object);
  }
  ~GObjectPtr() { reset(); }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void reset() noexcept {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GObjectPtr(T* object) noexcept : object_(object) {}
  T* object_ = nullptr;
};

// Owning pointers for GLib's plain allocations.
struct GFree {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
struct GStrvFree {
  void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};
struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GBytesFree {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesFree>;

}  // namespace lumivare::shell::detail
