#pragma once
// Owners for GLib's objects and allocations, so no reference, buffer or
// error is released by hand.
//
// Header-only on purpose: base itself compiles and links no GLib, and a
// layer that has no use for GLib never sees it. Only layers that link GLib
// themselves (the shell through GTK, the service through libsecret) include
// this header, and their own GLib link supplies its include path and
// symbols.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace lumivare {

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
  // Hands the reference to the caller, who releases it from then on.
  T* release() noexcept { return std::exchange(object_, nullptr); }
  void reset() noexcept {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GObjectPtr(T* object) noexcept : object_(object) {}
  T* object_ = nullptr;
};

// A unique_ptr deleter that hands what it owns to one C release function;
// the libraries built on GLib (libsecret, WebKit) own their own boxed types
// with it too.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* owned) const noexcept {
    Release(owned);
  }
};

namespace glib_detail {
inline void free_object_list(GList* list) noexcept { g_list_free_full(list, g_object_unref); }
inline void free_object_slist(GSList* list) noexcept { g_slist_free_full(list, g_object_unref); }
}  // namespace glib_detail

using GCharPtr = std::unique_ptr<gchar, ReleaseWith<g_free>>;
using GStrvPtr = std::unique_ptr<gchar*, ReleaseWith<g_strfreev>>;
using GErrorPtr = std::unique_ptr<GError, ReleaseWith<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;
using GHashTablePtr = std::unique_ptr<GHashTable, ReleaseWith<g_hash_table_unref>>;
using GSourcePtr = std::unique_ptr<GSource, ReleaseWith<g_source_unref>>;
// A list whose elements someone else owns: only its links are freed.
using GListPtr = std::unique_ptr<GList, ReleaseWith<g_list_free>>;
// Lists that own a reference to each of their objects.
using GObjectListPtr = std::unique_ptr<GList, ReleaseWith<glib_detail::free_object_list>>;
using GObjectSListPtr = std::unique_ptr<GSList, ReleaseWith<glib_detail::free_object_slist>>;

// Takes the error a GLib call reports through its GError** parameter and
// frees it when it goes.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  ~GErrorSlot() { g_clear_error(&error_); }
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;

  // For one call: GLib refuses a slot that already holds an error.
  GError** out() noexcept { return &error_; }
  bool failed() const noexcept { return error_ != nullptr; }
  // The reported message, or `fallback` when the call reported none.
  const char* message_or(const char* fallback) const noexcept { return error_ != nullptr ? error_->message : fallback; }

 private:
  GError* error_ = nullptr;
};

}  // namespace lumivare
