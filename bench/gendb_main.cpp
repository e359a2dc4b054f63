// vintrel_gendb: writes a large random-walk database for benchmarks.
//
//   vintrel_gendb --out DIR/ --series N --pages P [--length 128] [--seed S]
//                 [--anomalies K] [--families F] [--znormalise 0|1] [--format txt|npy]
//
// --format npy writes the pages as float32 .npy files TS<k>.npy of the same
// values as the text pages of the same options.
// Prints "planted <kind> at global index <i>" for every planted anomaly, then
// the number of bytes written.
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "base/error.h"
#include "bench/random_walk_db.h"
#include "bench/tool_main.h"
#include "pages/page_reader.h"

namespace {

using vintrel::VintrelError;
using vintrel::bench::parseCount;

// Turns command-line options into one set of generator settings, then writes a random-walk
// database page by page into a folder. Every option check comes before the folder is created, so a
// rejected command line leaves nothing on disk. One generator object then writes the pages in
// ascending order and afterwards supplies the list of planted anomalies for the report.
constexpr const char* kUsage =
    "usage: vintrel_gendb --out DIR/ --series N --pages P [--length 128] [--seed S] [--anomalies K] [--families F] "
    "[--znormalise 0|1] [--format txt|npy]";

int run(int argc, char** argv) {
  vintrel::bench::DbOptions options;
  std::string out;
  // Presence is tracked apart from the values, so a required count left out is caught whatever
  // DbOptions holds by default.
  bool haveSeries = false;
  bool havePages = false;
  // Arguments are taken as flag and value pairs, so a last flag without a value is reported as
  // missing one even if its name is unknown. A repeated flag overrides the earlier one.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag(argv[i]);
    if (i + 1 >= argc) throw VintrelError(std::string(flag) + ": missing value\n" + kUsage, vintrel::kExitCommandLine);
    const char* value = argv[i + 1];
    if (flag == "--out") {
      out = value;
    } else if (flag == "--series") {
      options.series = parseCount(argv[i], value, 1);
      haveSeries = true;
    } else if (flag == "--pages") {
      options.pages = parseCount(argv[i], value, 1);
      havePages = true;
    } else if (flag == "--length") {
      options.length = parseCount(argv[i], value, 1);
    } else if (flag == "--seed") {
      options.seed = static_cast<std::uint64_t>(parseCount(argv[i], value, 0));
    } else if (flag == "--anomalies") {
      options.anomalies = parseCount(argv[i], value, 0);
    } else if (flag == "--families") {
      options.families = parseCount(argv[i], value, 0);
    } else if (flag == "--znormalise") {
      const std::int64_t z = parseCount(argv[i], value, 0);
      // Without this check a value such as 2 would quietly turn normalisation off, since only 1
      // turns it on below.
      if (z > 1)
        throw VintrelError("--znormalise: \"" + std::string(value) + "\" is not 0 or 1", vintrel::kExitCommandLine);
      options.zNormalise = z == 1;
    } else if (flag == "--format") {
      // Checked before it is reduced to a bool, where every word but npy would count as txt.
      if (std::string_view(value) != "txt" && std::string_view(value) != "npy") {
        throw VintrelError("--format: \"" + std::string(value) + "\" is not txt or npy", vintrel::kExitCommandLine);
      }
      options.npy = std::string_view(value) == "npy";
    } else {
      throw VintrelError("unknown option " + std::string(flag) + "\n" + kUsage, vintrel::kExitCommandLine);
    }
  }
  if (out.empty() || !haveSeries || !havePages) {
    throw VintrelError(std::string("--out, --series and --pages are required\n") + kUsage, vintrel::kExitCommandLine);
  }
  // Equal counts pass, giving one series a page; 3 pages for 2 series are refused.
  if (options.pages > options.series) {
    throw VintrelError("--pages " + std::to_string(options.pages) + " is more than --series " +
                           std::to_string(options.series) + ": every page needs a series",
                       vintrel::kExitCommandLine);
  }
  if (options.anomalies > options.series) {
    throw VintrelError(
        "--anomalies " + std::to_string(options.anomalies) + " is more than --series " + std::to_string(options.series),
        vintrel::kExitCommandLine);
  }
  // The emptiness check above makes back() valid here.
  if (out.back() != '/') out += '/';
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  // An existing folder is no error, so ec is tested rather than the returned bool, which is false
  // in that case too.
  if (ec) throw VintrelError("cannot create folder \"" + out + "\": " + ec.message());

  vintrel::bench::RandomWalkDb db(options);
  std::uintmax_t bytes = 0;
  for (std::int64_t k = 0; k < options.pages; ++k) {
    const std::string path = options.npy ? vintrel::npyPageName(out, k) : vintrel::textPageName(out, k);
    db.writePage(path, vintrel::bench::seriesOnPage(options.series, options.pages, k));
    // Sizes are read back from disk after each page, so other files already in the folder are not
    // counted.
    bytes += std::filesystem::file_size(path);
  }
  for (const auto& p : db.planted()) std::cout << "planted " << p.kind << " at global index " << p.index << '\n';
  std::cout << "wrote " << options.series << " series in " << options.pages << " pages, " << bytes << " bytes"
            << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vintrel::bench::toolMain("vintrel_gendb", run, argc, argv); }
