#include "pages/chosen_series.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/error.h"
#include "base/threads.h"
#include "io/file_text.h"
#include "kernels/kernels.h"
#include "kernels/series_lines.h"
#include "pages/npy_page.h"
#include "pages/page_reader.h"

namespace vintrel {

namespace {

// Chosen series a task reads: runs of neighbouring lines within it are read
// with one call.
constexpr std::size_t kTask = 64;

// What went wrong in a task, the first of its kind.
struct TaskFault {
  int readError = 0;   // errno of a failed read
  bool moved = false;  // a short read, or a line not where it was or not of the width
};

}  // namespace

bool readChosenSeries(const char* folder, std::int64_t k, const SeriesStarts& starts,
                      const std::vector<std::uint32_t>& chosen, std::int64_t width, PageContainer& out,
                      PageLedger* ledger, std::uint64_t& fileBytes) {
  const std::string fileName = pageFileName(folder, k);
  OpenedFile f;
  openWithFolderHint(folder, [&] { f = openRegularFile(fileName, "page file"); });
  if (ledger != nullptr) ledger->seeFile(k, fileName, f.bytes, f.mtime);
  releasePage(out);
  out.reset(width, chosen.size());
  float* const values = out.appendSeries(chosen.size());
  if (isNpyPageName(fileName)) {
    // A page whose header no longer says what the first pass found is read
    // whole, which tells how it changed.
    const NpyPageHeader h = readNpyPageHeader(f, fileName);
    if (h.width != width || static_cast<std::size_t>(h.series) != starts.size() ||
        (!starts.empty() && starts[0] != h.dataOffset)) {
      return false;
    }
    std::vector<std::int64_t> rows(chosen.begin(), chosen.end());
    readNpyRows(f, fileName, h, rows, values);
    fileBytes = static_cast<std::uint64_t>(f.bytes);
    return true;
  }
  const auto fileEnd = static_cast<std::uint64_t>(f.bytes);
  const auto endOf = [&](std::size_t i) { return i + 1 < starts.size() ? starts[i + 1] : fileEnd; };
  const std::size_t tasks = (chosen.size() + kTask - 1) / kTask;
  std::vector<TaskFault> faults(tasks);
  const SeriesLineKernel parse = activeKernels().parseLine;
  // Two tasks or one are read on the calling thread: waking the threads
  // that wait passively costs about a tenth of a millisecond.
#pragma omp parallel for schedule(dynamic, 1) if (tasks > 2)
  for (std::int64_t t = 0; t < static_cast<std::int64_t>(tasks); ++t) {
    thread_local std::vector<char> buffer;  // the pool thread's, kept from task to task
    const auto task = static_cast<std::size_t>(t);
    TaskFault& fault = faults[task];
    const std::size_t last = std::min(chosen.size(), (task + 1) * kTask);
    for (std::size_t a = task * kTask; a < last && !fault.moved && fault.readError == 0;) {
      std::size_t b = a + 1;
      while (b < last && chosen[b] == chosen[b - 1] + 1) ++b;
      // From the byte before the first line, which must end a line.
      const std::uint64_t first = starts[chosen[a]];
      const std::uint64_t from = first > 0 ? first - 1 : 0;
      const std::uint64_t to = endOf(chosen[b - 1]);
      if (to < first || to > fileEnd) {
        fault.moved = true;
        break;
      }
      buffer.resize(static_cast<std::size_t>(to - from));
      const long long got = preadFully(f.fd, buffer.data(), buffer.size(), static_cast<long long>(from), buffer.size());
      if (got < 0) {
        fault.readError = errno;
        break;
      }
      if (static_cast<std::size_t>(got) != buffer.size()) {
        fault.moved = true;
        break;
      }
      const char* const text = buffer.data();
      const char* const textEnd = text + buffer.size();
      for (std::size_t j = a; j < b && !fault.moved; ++j) {
        const std::uint64_t at = starts[chosen[j]];
        const char* p = text + (at - from);
        const char* const lineEnd = text + (endOf(chosen[j]) - from);
        Line line;
        fault.moved =
            (at > 0 && p[-1] != '\n') || !nextLine(p, lineEnd, line) ||
            (p == lineEnd && lineEnd[-1] != '\n' && endOf(chosen[j]) != fileEnd) || !isSeriesLine(line) ||
            parse(line, width, textEnd, values + j * static_cast<std::size_t>(width)).kind != LineFault::kNone;
      }
      a = b;
    }
  }
  for (const TaskFault& fault : faults) {
    if (fault.readError != 0) throwSystemError("cannot read page file \"" + fileName + "\"", fault.readError);
  }
  checkUnchangedSinceOpen(f, fileName, "page file", false);
  fileBytes = fileEnd;
  for (const TaskFault& fault : faults) {
    if (fault.moved) return false;
  }
  return true;
}

std::uint64_t seePageFile(const char* folder, std::int64_t k, PageLedger* ledger) {
  const std::string fileName = pageFileName(folder, k);
  OpenedFile f;
  openWithFolderHint(folder, [&] { f = openRegularFile(fileName, "page file"); });
  if (ledger != nullptr) ledger->seeFile(k, fileName, f.bytes, f.mtime);
  return static_cast<std::uint64_t>(f.bytes);
}

}  // namespace vintrel
