// The live progress line on standard error.
//
// While a pass reads the pages, one line on standard error shows the phase,
// the page (k of p), the bytes read, the read rate and an estimate of the time
// left. It is redrawn in place ("\r" + text + "\x1b[K"), at most about five
// times a second, and wiped ("\r\x1b[K") before each page's console line and
// at the end of the pass, so that it never mixes with standard output.
// Nothing of it ever goes to standard output.
//
// By default the line is shown only when standard error is a terminal;
// --progress forces it off or on.
#pragma once

#include <cstdint>
#include <string>

#include "driver/options.h"
#include "pages/page_pass.h"

namespace vintrel {

// Whether the line is shown under `mode`: kProgressAuto shows it when
// standard error is a terminal.
bool progressShown(int mode);

// The line of each page pass. passBegins takes the total size of the pass
// from the sizes of the page files (files that cannot be stat'ed count 0;
// their reading reports the error). pageBegins and passEnds wipe the line, so
// that console lines start on a clean line; pageRead redraws it, unless it was
// drawn less than 0.2 s ago (the first draw of a pass and the draw of its last
// page are never held back).
class ProgressLine : public PassListener {
 public:
  void passBegins(const std::string& phase, const char* folder, std::int64_t numPages) override;
  void pageBegins(std::int64_t k) override;
  void pageRead(std::int64_t k, std::uint64_t bytes) override;
  void passEnds() override;
  void blocksBegin(std::uint64_t totalBytes) override;

  // The text of the line as it would be drawn now, without control codes.
  std::string text() const;

 private:
  std::string phase_;
  std::int64_t numPages_ = 0;
  std::int64_t page_ = 0;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t readBytes_ = 0;
  double start_ = 0;
  double lastDraw_ = -1;
  bool drawn_ = false;
};

// The text of the line for given figures: "<phase>  page <k+1> of <p>  <read>
// of <total>  <rate>/s  <left> left", sizes in B, kB, MB or GB, and the time
// left in whole seconds ("?" before any byte is read). A negative `numPages`
// is a pass over blocks of windows: "<phase>  block <k+1>  <read> of ...".
std::string progressText(const std::string& phase, std::int64_t k, std::int64_t numPages, std::uint64_t readBytes,
                         std::uint64_t totalBytes, double seconds);

}  // namespace vintrel
