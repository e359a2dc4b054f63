// A console that keeps its lines as the command line writes them, for tests
// that run a search in the process.
#pragma once

#include <string>

#include "io/console.h"

namespace vintrel::testing {

class TextConsole : public Console {
 public:
  // Every console line so far, each with its line end.
  const std::string& str() const { return lines_; }
  // Every hint so far, each as "vintrel: <hint>" with its line end.
  const std::string& notices() const { return notices_; }

 protected:
  void writeLine(const std::string& text) override {
    lines_ += text;
    lines_ += '\n';
  }
  void writeNotice(const std::string& text) override {
    notices_ += "vintrel: ";
    notices_ += text;
    notices_ += '\n';
  }

 private:
  std::string lines_;
  std::string notices_;
};

}  // namespace vintrel::testing
