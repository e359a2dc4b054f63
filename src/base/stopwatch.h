// Elapsed wall-clock time of a step, from a steady clock.
#pragma once

#include <chrono>

namespace vintrel {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  // Whole milliseconds since construction divided by 1000, in seconds.
  double seconds() const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    return static_cast<double>(ms) / 1000.0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vintrel
