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
// setProgressMode forces it off or on. All state is process-wide and used from
// the main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace vintrel {

enum ProgressMode : int {
  kProgressAuto = -1,  // shown when standard error is a terminal
  kProgressOff = 0,
  kProgressOn = 1,
};

// Chooses when the line is shown; decided at once for the rest of the process.
void setProgressMode(int mode);

// True when the line is shown in this process.
bool progressEnabled();

// The value of --progress: "0" or "1". Throws VintrelError with status 2
// otherwise: "--progress needs 0 or 1: got \"<text>\"".
int parseProgressMode(const char* text);

// Called by the page store each time it has read `bytes` bytes of a page file.
// Counts toward the pass that is open, if any.
void progressBytesRead(std::uint64_t bytes);

// One pass over pages 0 .. numPages-1 of `folder`. The constructor takes the
// total size of the pass from the sizes of the page files (files that cannot
// be stat'ed count 0; their reading reports the error). Passes do not nest:
// a pass opened while another is open replaces it until it ends. The
// destructor wipes the line, also when the pass ends by an error.
class ProgressPass {
 public:
  ProgressPass(std::string phase, const char* folder, std::int64_t numPages);
  ~ProgressPass();
  ProgressPass(const ProgressPass&) = delete;
  ProgressPass& operator=(const ProgressPass&) = delete;

  // Page k (from 0) is next: wipes the line so that the page's console line
  // starts on a clean line.
  void page(std::int64_t k);
  // Redraws the line, unless it was drawn less than 0.2 s ago (the first
  // draw of a pass and the draw of its last page are never held back).
  void show();

  // Wipes the line and closes the pass, before the console lines that follow
  // the page loop. Later calls of page and show draw nothing.
  void finish();

  // The text of the line as it would be drawn now, without control codes.
  std::string text() const;

 private:
  std::string phase_;
  std::int64_t numPages_;
  std::int64_t page_ = 0;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t readBytes_ = 0;
  double start_ = 0;
  double lastDraw_ = -1;
  bool drawn_ = false;
  bool open_ = false;
  ProgressPass* outer_ = nullptr;

  friend void progressBytesRead(std::uint64_t bytes);
};

// The text of the line for given figures: "<phase>  page <k+1> of <p>  <read>
// of <total>  <rate>/s  <left> left", sizes in B, kB, MB or GB, and the time
// left in whole seconds ("?" before any byte is read).
std::string progressText(const std::string& phase, std::int64_t k, std::int64_t numPages, std::uint64_t readBytes,
                         std::uint64_t totalBytes, double seconds);

}  // namespace vintrel
