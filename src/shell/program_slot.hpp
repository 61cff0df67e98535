#pragma once
// What the program keeps with its application: one object of the program's
// own, installed once by its start-up and read by its handlers from any
// thread. The shell only holds it: the program's type derives from
// ProgramData, so the shell learns nothing of what is inside.

#include "base/install_once.hpp"

namespace lumivare::shell {

class ProgramData {
 public:
  virtual ~ProgramData() = default;
};

// The first installation wins; a later one is dropped.
using ProgramSlot = InstallOnce<ProgramData>;

}  // namespace lumivare::shell
