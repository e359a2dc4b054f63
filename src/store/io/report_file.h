// Output files that appear whole or not at all: the reports, and any other
// file a run writes (its figure).
//
// An output is written under a temporary name beside its final one (the
// final name followed by ".tmp"), created when the ReportFile is constructed.
// The run replaces the previous files only when it has succeeded:
// commitReports() renames every open output's temporary over its final name,
// all at the end, and all or nothing: each previous file is first kept under
// a backup name (the final name followed by ".old.tmp", a hard link), and
// when one rename fails those already replaced are put back. An output that
// is destroyed uncommitted (a failed run) has its temporary removed, and an
// interrupted run removes them all (discardReportsOnSignal), so the previous
// run's files stay as they were. Only a kill during the renames themselves
// can leave a mix; the next run removes what such a kill leaves
// (removeLeftTemporaries).
//
// Numbers are written as a stream's default formatting writes them (integers
// in decimal, floating values in general notation with six significant
// digits). Every line end writes the line, so a write that fails (a full
// disk) is seen at once; a burst of lines (hold(), release()) is written in
// large pieces.
//
// In a run over several ranks only rank 0 writes reports: the others turn
// report files off (setReportFilesWritten), and theirs then create, write,
// commit and fail nothing.
#pragma once

#include <charconv>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vintrel {

// A distance as reports and console lines write it: as the float it rounds
// to, like every other number, while a float holds it; a distance above the
// float range is written from its double (six significant digits all the
// same, 1.2e+39) instead of as inf, which stands for "no other series".
struct ReportDistance {
  double value;
};
std::ostream& operator<<(std::ostream& out, ReportDistance d);
// The number `d` is written as: its float, or its double above the float
// range.
double reportedValue(ReportDistance d);

// The numbers a stream writes as digits: the integers other than bool and
// the character types, float and double.
template <class T>
inline constexpr bool kPlainNumber =
    std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, short> ||
    std::is_same_v<T, unsigned short> || std::is_same_v<T, int> || std::is_same_v<T, unsigned> ||
    std::is_same_v<T, long> || std::is_same_v<T, unsigned long> || std::is_same_v<T, long long> ||
    std::is_same_v<T, unsigned long long>;

// Appends `value`, a kPlainNumber, to `text` as a stream's default
// formatting writes it: an integer in decimal, a float or double in %g with
// six significant digits (what std::to_chars with that precision gives).
template <class T>
void appendReportNumber(std::string& text, T value) {
  char digits[64];
  const std::to_chars_result r = [&] {
    if constexpr (std::is_floating_point_v<T>) {
      return std::to_chars(digits, digits + sizeof digits, static_cast<double>(value), std::chars_format::general, 6);
    } else {
      return std::to_chars(digits, digits + sizeof digits, value);
    }
  }();
  text.append(digits, r.ptr);
}

// The names beside an output's final name: its temporary and the backup of
// its previous file during the commit.
inline constexpr const char* kTemporarySuffix = ".tmp";
inline constexpr const char* kBackupSuffix = ".old.tmp";

class ReportFile {
 public:
  // Creates the temporary "<path>.tmp" (an earlier file of that name is
  // removed first) and registers the output for commitReports(). `kind`
  // names the output in messages ("report file", "plot file"). Throws
  // VintrelError "cannot create <kind> \"<path>\": <reason>".
  explicit ReportFile(std::string path, std::string kind = "report file");
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Closes the file; a failure here is not reported (call close() for that).
  // An uncommitted report's temporary is removed.
  ~ReportFile();

  // Numbers are formatted here as the stream would (std::to_chars gives the
  // same digits), text is copied, and anything else goes through a stream.
  template <class T>
  ReportFile& operator<<(const T& value) {
    if (discarded_) return *this;
    if constexpr (std::is_same_v<T, char>) {
      line_ += value;
    } else if constexpr (kPlainNumber<T>) {
      appendReportNumber(line_, value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      line_ += std::string_view(value);
    } else {
      std::ostringstream text;
      text << value;
      line_ += text.str();
    }
    return *this;
  }
  ReportFile& operator<<(ReportDistance d);
  // Writes the line and its line end. Throws VintrelError
  // "cannot write <kind> \"<path>\": <reason>" when the write failed.
  void endLine();
  // Writes the `size` bytes at `data` as they are, after what the line
  // holds so far: a file that is no text (an .npy page). Throws as endLine
  // does.
  void writeBytes(const char* data, std::size_t size);
  // For a burst of lines written one after the other: from hold() on, ended
  // lines are kept and written some 64 KiB at a time, and the rest by
  // release() (or close()), which throw as endLine does.
  void hold();
  void release();
  // Writes what is left, forces it to the disk and closes; throws as endLine
  // does. Later writes are errors.
  void close();
  // Writes what is left and starts writing it to the disk without waiting
  // (closeTogether); throws as endLine does.
  void startDiskWrite();

  // The final name.
  const std::string& path() const { return path_; }
  // The temporary name the output is written under until it is committed.
  std::string temporaryPath() const { return path_ + kTemporarySuffix; }
  // The name the previous file is kept under while the commit runs.
  std::string backupPath() const { return path_ + kBackupSuffix; }
  // What the output is, for messages: "report file", "plot file".
  const std::string& kind() const { return kind_; }

 private:
  [[noreturn]] void failWrite(int err);
  void writeAll(const char* data, std::size_t size);
  // Writes what the line holds so far, if anything.
  void writeLine();
  std::string path_;
  std::string kind_;
  std::string line_;
  int fd_ = -1;
  bool discarded_ = false;  // report files are off in this process
  bool held_ = false;       // between hold() and release()
};

// Closes `reports` in order as close() does, after starting the disk's
// writes of all of them: their syncs then wait for one commit of the file
// system's journal rather than one each. Throws as close() does, at the
// first that fails.
void closeTogether(const std::vector<ReportFile*>& reports);

// Whether the ReportFiles of this process write their files (the default) or
// take their lines without creating anything. Set before any is created.
void setReportFilesWritten(bool written);

// Renames the temporary of every output alive and not yet committed over its
// final name, in the order the outputs were created, closing those still
// open first; all or nothing, as far as the file system allows (see above).
// Throws VintrelError (status 1) "cannot write <kind> ..." when an output
// cannot be closed, before any is renamed, or "cannot replace <kind>
// \"<path>\": <reason>" when one cannot be replaced, after every previous
// file is back under its name (else "; the previous file is left as
// \"<backup>\"" is added).
void commitReports();

// Removes the temporaries and backups that a run killed outright left beside
// the final names `paths`. For a run that holds the folder's lock, before it
// creates any output.
void removeLeftTemporaries(const std::vector<std::string>& paths);

// Removes the temporary of every uncommitted report. For the interrupt
// watcher (interrupt.h); returns false when the reports were committed
// already. Once it has been called no report is committed or created.
bool discardReportsOnSignal();

}  // namespace vintrel
