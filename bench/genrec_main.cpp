// vintrel_genrec: writes one long random-walk recording for window mode.
//
//   vintrel_genrec --out FILE --samples N [--seed S] [--plant AT]
//
// Steps of N(0, 1) from 0, one value a line with 4 decimals (a text file), or
// little-endian float64 when FILE ends in ".npy". --plant AT adds a sine burst
// of amplitude 3 and period 32 over samples AT .. AT+127, an event no other
// stretch of a random walk looks like. Prints "wrote N samples, B bytes".
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "bench/random_source.h"
#include "bench/tool_main.h"

namespace {

using vintrel::VintrelError;
using vintrel::bench::parseCount;

constexpr const char* kUsage = "usage: vintrel_genrec --out FILE --samples N [--seed S] [--plant AT]";

int run(int argc, char** argv) {
  std::string out;
  std::int64_t samples = -1;
  std::int64_t plant = -1;
  std::uint64_t seed = 1;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag(argv[i]);
    if (i + 1 >= argc) throw VintrelError(flag + ": missing value\n" + kUsage, vintrel::kExitCommandLine);
    if (flag == "--out") {
      out = argv[i + 1];
    } else if (flag == "--samples") {
      samples = parseCount(argv[i], argv[i + 1], 0);
    } else if (flag == "--seed") {
      seed = static_cast<std::uint64_t>(parseCount(argv[i], argv[i + 1], 0));
    } else if (flag == "--plant") {
      plant = parseCount(argv[i], argv[i + 1], 0);
    } else {
      throw VintrelError("unknown option " + flag + "\n" + kUsage, vintrel::kExitCommandLine);
    }
  }
  if (out.empty() || samples < 0) throw VintrelError(std::string("--out and --samples are required\n") + kUsage, 2);
  const bool npy = out.size() > 4 && out.compare(out.size() - 4, 4, ".npy") == 0;
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) throw VintrelError("cannot create \"" + out + "\": " + std::strerror(errno));
  if (npy) {
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(samples) + ",), }";
    while ((10 + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    const unsigned char prefix[10] = {0x93,
                                      'N',
                                      'U',
                                      'M',
                                      'P',
                                      'Y',
                                      1,
                                      0,
                                      static_cast<unsigned char>(header.size() & 0xff),
                                      static_cast<unsigned char>(header.size() >> 8)};
    std::fwrite(prefix, 1, 10, f);
    std::fwrite(header.data(), 1, header.size(), f);
  }
  vintrel::bench::RandomSource random(seed);
  constexpr double kPi = 3.14159265358979323846;
  double level = 0;
  std::vector<double> block;
  std::string text;
  for (std::int64_t i = 0; i < samples; ++i) {
    level += random.gauss();
    double v = level;
    if (plant >= 0 && i >= plant && i < plant + 128)
      v += 3.0 * std::sin(2 * kPi * static_cast<double>(i - plant) / 32.0);
    if (npy) {
      block.push_back(v);
    } else {
      char buf[40];
      const int n = std::snprintf(buf, sizeof buf, "%.4f\n", v);
      text.append(buf, static_cast<std::size_t>(n));
    }
    if (block.size() == 1 << 16 || text.size() >= (1 << 20) || i + 1 == samples) {
      if (npy)
        std::fwrite(block.data(), sizeof(double), block.size(), f);
      else
        std::fwrite(text.data(), 1, text.size(), f);
      block.clear();
      text.clear();
    }
  }
  if (std::fclose(f) != 0) throw VintrelError("cannot write \"" + out + "\": " + std::strerror(errno));
  std::cout << "wrote " << samples << " samples, " << std::filesystem::file_size(out) << " bytes" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vintrel::bench::toolMain("vintrel_genrec", run, argc, argv); }
