#pragma once
// The shell's per-type shared state: one value per type, the first
// registration wins, readable from any thread.

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace lumivare::shell {

class ManagedState {
 public:
  // Keeps the first value registered for T; a later one is discarded.
  // Answers whether `value` was kept.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

 private:
  mutable std::mutex mutex_;  // guards values_; held only for the lookup
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace lumivare::shell
