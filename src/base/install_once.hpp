#pragma once
// A shared value installed at most once and then read from any thread: the
// first installation wins and a later one is dropped, so that whoever reads
// it never sees it change under them.

#include <memory>
#include <mutex>
#include <utility>

namespace lumivare {

template <class T>
class InstallOnce {
 public:
  InstallOnce() = default;
  InstallOnce(const InstallOnce&) = delete;
  InstallOnce& operator=(const InstallOnce&) = delete;

  // Keeps `value` when nothing is installed yet; answers whether it was
  // kept.
  bool install(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }

  // What was installed, or null before that.
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;  // guards value_; held only to copy or set the pointer
  std::shared_ptr<T> value_;
};

}  // namespace lumivare
