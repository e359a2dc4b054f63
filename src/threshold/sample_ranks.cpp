/*
 * Builds the same sample on every rank while each rank extracts only from its own share of the
 * pages. The ranks first exchange series counts, which give each share its global offset, then
 * extract their wanted series and exchange those as serialised bytes. Joining the parts in rank
 * order keeps global-index order, because the shares ascend with the rank. The exchanges are
 * collective, so the ranks must reach them in the same order.
 */
#include "threshold/sample_ranks.h"

#include <algorithm>
#include <functional>
#include <string>

#include "base/stopwatch.h"
#include "base/wire.h"
#include "pages/npy_page.h"
#include "pages/page_ranks.h"
#include "pages/page_reader.h"

namespace vintrel {

namespace {

// Series lines of the share's pages.
GlobalIndex countShareSeries(const char* folder, const PageShare& share) {
  // An .npy page gives its count from the header alone, while a text page is read whole here and
  // again when its series are extracted.
  GlobalIndex count = 0;
  FileText text;  // each text page in turn, in one buffer
  for (std::int64_t k = share.first; k < share.last; ++k) {
    const std::string fileName = pageFileName(folder, k);
    if (isNpyPageName(fileName)) {
      OpenedFile f;
      openWithFolderHint(folder, [&] { f = openRegularFile(fileName, "page file"); });
      count += readNpyPageHeader(f, fileName).series;
      continue;
    }
    readPageOf(folder, fileName, text);
    count += countSeriesLines(text.data.get(), text.data.get() + text.size);
  }
  return count;
}

}  // namespace

// Walks down the rows, adding their pairs until the ranks before this one have their part. For n =
// 5 and 2 ranks there are 10 pairs; rank 1 wants 5 before it, rows 0 and 1 hold 4 + 3 = 7, so it
// starts at row 2. With few rows two ranks can get the same first row, which leaves the earlier
// one an empty share.
std::size_t firstSampleRowOf(std::size_t n, int rank, int ranks) {
  if (rank >= ranks) return n;
  const double total = 0.5 * static_cast<double>(n) * static_cast<double>(n > 0 ? n - 1 : 0);
  const double wanted = total * rank / ranks;
  double before = 0;
  std::size_t i = 0;
  while (i < n && before < wanted) {
    before += static_cast<double>(n - 1 - i);
    ++i;
  }
  return i;
}

GatheredSample gatherSampleFromPages(Ranks& ranks, const char* folder, std::int64_t numPages,
                                     const std::vector<GlobalIndex>& wanted, SampleScan& scan, PageContainer& sampleDB,
                                     Console& console, PassListener* listener,
                                     const std::function<void(std::int64_t width)>& checkGathered) {
  GatheredSample gathered;
  // On this path the width is announced through scan.widthKnown during the read, and checkGathered
  // is not called.
  if (ranks.size() == 1) {
    gathered.seriesCount = buildSampleFromPages(folder, numPages, wanted, scan, sampleDB, console, listener);
    return gathered;
  }
  const Stopwatch clock;
  const int rank = ranks.rank();
  const PageShare share = pageShareOf(numPages, rank, ranks.size());
  // The last rank's count is needed by no rank's offset.
  const GlobalIndex counted = rank + 1 < ranks.size() ? countShareSeries(folder, share) : 0;
  const std::vector<std::int64_t> counts = allGatherValue(ranks, counted);
  // Counts of 10, 7 and 0 give offsets 0, 10 and 17. The last 0 is a placeholder, so the total is
  // summed later from what the extraction passed.
  for (int r = 0; r < rank; ++r) gathered.shareOffset += counts[static_cast<std::size_t>(r)];

  // This rank's wanted series; the bound is checked on what all ranks found.
  scan.widthKnown = nullptr;
  if (share.first > 0) scan.dbWidth = peekDatabaseWidth(folder, share.first);
  scan.linecounter = gathered.shareOffset;
  // Skips the wanted indices of earlier shares: with 3, 12, 20 wanted and offset 10, the scan
  // starts at position 1.
  scan.position =
      static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), gathered.shareOffset) - wanted.begin());
  console.line("In build sample....");
  {
    PagePass pass("Sample", folder, numPages, listener);
    pass.onlyShare(share, gathered.shareOffset);
    pass.pageLine = [&console, numPages](std::int64_t k, bool) {
      console.line("---Extracting samples from page#", k + 1, " of ", numPages);
    };
    pass.readEach([&](std::int64_t k) { return extractSeriesFromPage(folder, k, wanted, scan, sampleDB); });
  }

  // The reads below must follow the order of these puts.
  WireWriter out;
  out.put(scan.linecounter - gathered.shareOffset);
  putWidth(out, scan.dbWidth);
  out.put(sampleDB.width());
  out.putArray(sampleDB.empty() ? nullptr : sampleDB.series(0),
               sampleDB.size() * static_cast<std::size_t>(sampleDB.width()));
  releasePage(sampleDB);
  std::vector<std::string> all = ranks.allGather(out.take());

  std::vector<GlobalIndex> series(all.size());
  std::vector<DatabaseWidth> widths(all.size());
  std::vector<std::vector<float>> values(all.size());
  for (std::size_t r = 0; r < all.size(); ++r) {
    WireReader in(all[r]);
    series[r] = in.get<GlobalIndex>();
    widths[r] = getWidth(in);
    // The width is read only to move past it; the agreed one is used instead.
    in.get<std::int64_t>();
    values[r] = in.getVector<float>();
    std::string().swap(all[r]);
  }
  for (std::size_t r = static_cast<std::size_t>(rank) + 1; r < all.size(); ++r) {
    const PageShare later = pageShareOf(numPages, static_cast<int>(r), ranks.size());
    for (std::int64_t k = later.first; k < later.last; ++k) {
      console.line("---Extracting samples from page#", k + 1, " of ", numPages);
    }
  }
  scan.dbWidth = agreedWidth(widths);
  // -1 means that no series line was met. The width > 0 tests below then prevent a division by
  // zero and a loop that never advances.
  const std::int64_t width = scan.dbWidth.width == -1 ? 0 : scan.dbWidth.width;
  if (checkGathered) checkOnEveryRank([&] { checkGathered(width); });

  std::size_t found = 0;
  for (const std::vector<float>& v : values) found += width > 0 ? v.size() / static_cast<std::size_t>(width) : 0;
  sampleDB.reset(width, found);
  for (std::vector<float>& v : values) {
    for (std::size_t at = 0; width > 0 && at < v.size(); at += static_cast<std::size_t>(width)) {
      sampleDB.append(v.data() + at);
    }
    std::vector<float>().swap(v);
  }
  for (const GlobalIndex s : series) gathered.seriesCount += s;
  // Leaves the scan as if one pass had gone over all the pages.
  scan.position = found;
  scan.linecounter = gathered.seriesCount;
  console.line("sample DB.size=", sampleDB.size());
  console.line("Time to build sample: ", clock.seconds());
  return gathered;
}

}  // namespace vintrel
