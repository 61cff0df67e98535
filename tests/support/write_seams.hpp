#pragma once
// A test's switch over the atomic writes of one file's owner: the owner is
// given `seams()` once, and `set` changes what every later write of it does.

#include <memory>
#include <mutex>
#include <utility>

#include "base/atomic_file.hpp"

namespace lumivare::testing {

class SwitchableWriteSeams {
 public:
  // From now on the owner's writes fail as `current` says (`{}`: they don't).
  void set(AtomicWriteSeams current) {
    std::lock_guard lock(shared_->mutex);
    shared_->current = std::move(current);
  }

  // The seams to hand to the owner; they ask what `set` left.
  AtomicWriteSeams seams() const {
    return {
        .fail_before_rename = [shared = shared_] { return shared->fires(&AtomicWriteSeams::fail_before_rename); },
        .fail_directory_sync = [shared = shared_] { return shared->fires(&AtomicWriteSeams::fail_directory_sync); }};
  }

 private:
  struct Shared {
    std::mutex mutex;  // guards current
    AtomicWriteSeams current;

    bool fires(std::function<bool()> AtomicWriteSeams::*which) {
      std::function<bool()> seam;
      {
        std::lock_guard lock(mutex);
        seam = current.*which;
      }
      return seam && seam();
    }
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace lumivare::testing
