// The message of the VintrelError a call throws, for tests of error lines.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace vintrel::testing {

// The what() of the VintrelError that f() throws; "(no error)" when it
// throws none.
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VintrelError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace vintrel::testing
