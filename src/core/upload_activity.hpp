#pragma once
// The uploads running now, recordings and documents alike: how many
// transfers are counted, and the worker permits they share, so that at most
// two of them send at once. A running transfer keeps the account from
// changing and the program from quitting; only this class counts them, and
// only through the hold it hands out, so that no way out of an upload
// forgets to give its count back.

#include <atomic>
#include <cstddef>
#include <memory>

#include "base/count_hold.hpp"
#include "runtime/async_semaphore.hpp"

namespace lumivare {

class UploadActivity {
 public:
  UploadActivity() = default;
  UploadActivity(const UploadActivity&) = delete;
  UploadActivity& operator=(const UploadActivity&) = delete;

  // Counts one transfer for as long as the hold lives (or until its
  // release). The hold keeps the count alive by itself, so it may outlive
  // the state it came from.
  CountHold count_transfer() const { return CountHold(count_); }

  // The permits every upload worker takes before it sends, two in all.
  runtime::AsyncSemaphore& worker_permits() noexcept { return worker_permits_; }

  // Signing in, out or into another workspace waits for no upload: it is
  // refused while any transfer is counted.
  bool may_change_account() const noexcept { return count_->load() == 0; }
  // Quitting is refused on the same terms.
  bool may_quit() const noexcept { return count_->load() == 0; }

  // The number of transfers counted now.
  std::size_t counted() const noexcept { return count_->load(); }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_ = std::make_shared<std::atomic<std::size_t>>(0);
  runtime::AsyncSemaphore worker_permits_{2};
};

}  // namespace lumivare
