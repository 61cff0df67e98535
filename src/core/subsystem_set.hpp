#pragma once
// The subsystem objects that AppState holds for the layers above the core:
// document uploads. Each layer defines its object, which owns that subsystem's state, its locks
// and the operations on them; start-up creates each once and adds it here
// before any command runs. The objects are found by their type, so the
// core names none of those types and needs no declaration of them.

#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/fatal.hpp"

namespace lumivare {

class SubsystemSet {
 public:
  // Adds the one object of its type. Start-up adds each once and then joins
  // the object to the session end; a second object would leave the session
  // end acting on one that nobody else uses, so adding it is fatal.
  template <class T>
  void add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.type == typeid(T)) fatal_exit("Lumivare: a subsystem was set up twice");
    }
    entries_.push_back(Entry{typeid(T), std::move(object)});
  }

  // The object added for T. Start-up adds every subsystem before any command
  // or task runs, so a missing one is a fault of start-up and fatal; never
  // null. Objects are never removed: a reference to one stays valid as long
  // as the set.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_ptr<T> object = find<T>();
    if (!object) fatal_exit("Lumivare: a subsystem is not set up");
    return object;
  }

  // The object added for T, or null when none was: for the few places where
  // a state built without that subsystem is a real case.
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
