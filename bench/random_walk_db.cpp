/*
 * Generates random-walk series in global index order and writes them as text or .npy pages. The
 * constructor draws the family shapes and then the anomaly positions, and each page write then
 * draws its series one at a time. All of these draws come from one random stream, so adding,
 * removing or reordering a draw changes every value after it. The position in the database also
 * carries over from one page write to the next, so pages must be written in ascending order with
 * their own counts.
 */
#include "bench/random_walk_db.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "base/error.h"
#include "pages/npy_page.h"

namespace vintrel::bench {

namespace {

constexpr const char* kKinds[] = {"spike", "level_shift", "sine_burst", "flat"};

// Changes `s` by the anomaly `kind`; `rng` and `noise` serve "flat".
void plant(const char* kind, std::vector<double>& s, RandomSource& rng, double noise) {
  const std::size_t n = s.size();
  const std::string_view k(kind);
  if (k == "spike") {
    // With n = 128 this raises values 42 to 47; the std::min keeps very short series in bounds.
    for (std::size_t i = n / 3; i < std::min(n, n / 3 + 6); ++i) s[i] += 12.0;
  } else if (k == "level_shift") {
    for (std::size_t i = n / 2; i < n; ++i) s[i] -= 6.0;
  } else if (k == "sine_burst") {
    for (std::size_t i = n / 4; i < std::min(n, n / 4 + 32); ++i) {
      s[i] += 5.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i - n / 4) / 8.0);
    }
  } else {
    // The walk's shape is dropped and only its mean kept. This takes n further normal draws, which
    // the other kinds do not.
    double mean = 0.0;
    for (double v : s) mean += v;
    mean /= static_cast<double>(n);
    for (double& v : s) v = mean + noise * rng.gauss();
  }
}

// Shifts and scales `s` to mean 0 and standard deviation 1; a constant
// series becomes all zeros.
void zNormalise(std::vector<double>& s) {
  double mean = 0.0;
  for (double v : s) mean += v;
  mean /= static_cast<double>(s.size());
  double squares = 0.0;
  for (double v : s) squares += (v - mean) * (v - mean);
  const double sd = std::sqrt(squares / static_cast<double>(s.size()));
  for (double& v : s) v = sd > 0 ? (v - mean) / sd : 0.0;
}

// Closes a FILE* on scope exit.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void throwWriteError(const std::string& path, const char* what, int err) {
  std::string message = "cannot ";
  message += what;
  message += " page file \"";
  message += path;
  message += '"';
  throwSystemError(message, err);
}

}  // namespace

std::int64_t seriesOnPage(std::int64_t series, std::int64_t pages, std::int64_t k) {
  // For example, 10 series over 3 pages give 4, 3 and 3.
  return series / pages + (k < series % pages ? 1 : 0);
}

RandomWalkDb::RandomWalkDb(const DbOptions& options) : options_(options), rng_(options.seed) {
  shapes_.resize(static_cast<std::size_t>(options_.families));
  for (auto& shape : shapes_) {
    shape.resize(static_cast<std::size_t>(options_.length));
    double value = 0.0;
    for (double& v : shape) {
      value += rng_.gauss();
      v = value;
    }
  }
  const std::int64_t k = options_.anomalies;
  for (std::int64_t j = 0; j < k; ++j) {
    // With 10 series and 4 anomalies the slices start at 0, 2, 5 and 7. As anomalies <= series, no
    // slice is empty, so below() gets at least 1.
    const std::int64_t begin = options_.series * j / k;
    const std::int64_t end = options_.series * (j + 1) / k;
    const std::int64_t at = begin + static_cast<std::int64_t>(rng_.below(static_cast<std::uint64_t>(end - begin)));
    planted_.push_back({at, kKinds[j % 4]});
  }
}

void RandomWalkDb::makeSeries(std::vector<double>& out) {
  out.resize(static_cast<std::size_t>(options_.length));
  if (shapes_.empty()) {
    double value = 0.0;
    for (double& v : out) {
      value += rng_.gauss();
      v = value;
    }
  } else {
    const auto& base = shapes_[rng_.below(shapes_.size())];
    for (std::size_t i = 0; i < base.size(); ++i) out[i] = base[i] + options_.noise * rng_.gauss();
  }
  // One cursor is enough because planted_ ascends and next_ grows by one per series.
  if (nextPlanted_ < planted_.size() && planted_[nextPlanted_].index == next_) {
    plant(planted_[nextPlanted_].kind, out, rng_, options_.noise);
    ++nextPlanted_;
  }
  if (options_.zNormalise) zNormalise(out);
  ++next_;
}

void RandomWalkDb::writePage(const std::string& path, std::int64_t count) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throwWriteError(path, "create", errno);

  constexpr std::size_t kFlushAt = std::size_t{8} << 20;
  std::string buffer;
  // The buffer is flushed only between series, so it needs room for one more series past the
  // threshold.
  buffer.reserve(kFlushAt + 64 * static_cast<std::size_t>(options_.length) + 64);
  auto flush = [&] {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) {
      throwWriteError(path, "write", errno);
    }
    buffer.clear();
  };

  std::vector<double> series;
  char number[64];
  if (options_.npy) buffer = npyPageHeader(count, options_.length);
  for (std::int64_t s = 0; s < count; ++s) {
    makeSeries(series);
    for (std::size_t i = 0; i < series.size(); ++i) {
      // The .npy value also goes through the three-decimal text, so both formats hold the same
      // float: 0.83312 becomes "0.833" and is read back from that.
      const auto result = std::to_chars(number, number + sizeof number, series[i], std::chars_format::fixed, 3);
      if (options_.npy) {
        float f = 0.0f;
        std::from_chars(number, result.ptr, f);
        buffer.append(reinterpret_cast<const char*>(&f), sizeof f);
        continue;
      }
      if (i > 0) buffer += ' ';
      buffer.append(number, result.ptr);
    }
    if (!options_.npy) buffer += '\n';
    if (buffer.size() >= kFlushAt) flush();
  }
  flush();
  // Released first so that the deleter does not close the file a second time; closed by hand
  // because buffered bytes may fail to reach the file only here.
  std::FILE* f = file.release();
  if (std::fclose(f) != 0) throwWriteError(path, "close", errno);
}

}  // namespace vintrel::bench
