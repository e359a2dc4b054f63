// Fuzz target: an .npy file read as a recording and as a page, header and
// data. Held in a memory file, it is read through the readers' own opening.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "io/npy_file.h"
#include "pages/npy_page.h"
#include "pages/page_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vintrel;
  const char* bytes = reinterpret_cast<const char*>(data);
  try {
    const NpyArray a = parseNpyArray("f.npy", bytes, size);
    if (a.dataOffset > size) std::abort();  // the header lies in what was given
    npyDataBytes("f.npy", a, 8);
  } catch (const VintrelError&) {
  }

  static const int fd = ::memfd_create("npy", 0);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    NpyFile file(path);
    // A count the header claims is held by the file: it cannot pass its bytes.
    if (file.count() > size) std::abort();
    std::vector<double> values;
    std::size_t got = 0;
    while (const std::size_t n = file.read(values, 1000)) got += n;
    if (got != file.count() || values.size() != got) std::abort();
  } catch (const VintrelError&) {
  }
  try {
    const OpenedFile f = openRegularFile(path, "page file");
    const NpyPageHeader h = readNpyPageHeader(f, "TS0.npy");
    if (h.series < 0 || h.width < (h.series > 0 ? 1 : 0) || h.rowAt(h.series) > static_cast<std::uint64_t>(size))
      std::abort();
    PageContainer page;
    std::int64_t len = -1;
    std::int64_t width = -1;
    DatabaseWidth dbWidth;
    loadNpyPage(f, "TS0.npy", 0, page, len, width, dbWidth, nullptr, nullptr, nullptr);
    if (len != h.series || static_cast<std::int64_t>(page.size()) != len) std::abort();
  } catch (const VintrelError&) {
  }
  return 0;
}
