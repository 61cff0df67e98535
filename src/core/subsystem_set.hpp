#pragma once
// The subsystem objects that AppState holds for the layers above the core:
// playback, the sign-in slots, document uploads, the live transcript. Each
// layer defines its object, which owns that subsystem's state, its locks
// and the operations on them; start-up creates each once and adds it here
// before any command runs. The objects are found by their type, so the
// core names none of those types and needs no declaration of them.

#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace lumivare {

class SubsystemSet {
 public:
  // Keeps the first object added for its type, as the shell's managed state
  // does; answers whether this one was kept.
  template <class T>
  bool add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.type == typeid(T)) return false;
    }
    entries_.push_back(Entry{typeid(T), std::move(object)});
    return true;
  }

  // The object added for T, or null before start-up added one. Objects are
  // never removed: a reference to one stays valid as long as the set.
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.type == typeid(T)) return std::static_pointer_cast<T>(entry.object);
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> object;
  };

  mutable std::mutex mutex_;  // guards entries_; held only for a look-up or an addition
  std::vector<Entry> entries_;
};

}  // namespace lumivare
