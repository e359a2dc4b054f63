// The line parsers of every instruction set against the scalar reference:
// the same float bit for bit, the same faults and the same error lines.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/kernels.h"
#include "kernels/series_lines.h"
#include "pages/database_width.h"
#include "pages/page_reader.h"
#include "support/error_text.h"
#include "support/kernel_sets.h"
#include "support/page_text.h"

namespace vintrel {
namespace {

using testing::errorOf;

struct Parsed {
  LineFault fault;
  std::vector<std::uint32_t> bits;  // the values' bits, when the line parsed
};

// Parses `text` as one line, followed by the readable bytes `after` (readEnd
// is their end), with `set`'s parser.
Parsed parseWith(InstructionSet set, const std::string& text, const std::string& after, std::int64_t width) {
  std::string buffer = text + after;
  const Line line{buffer.data(), buffer.data() + text.size()};
  std::vector<float> out(static_cast<std::size_t>(width) + 1, -7.0f);
  Parsed p;
  p.fault = kernelsOf(set).parseLine(line, width, buffer.data() + buffer.size(), out.data());
  if (p.fault.kind == LineFault::kNone) {
    for (std::int64_t i = 0; i < width; ++i) p.bits.push_back(std::bit_cast<std::uint32_t>(out[i]));
  }
  // The token points into the buffer: keep it as an offset from the line.
  if (p.fault.kind == LineFault::kBadValue) {
    p.fault.token = std::string_view(text).substr(static_cast<std::size_t>(p.fault.token.data() - buffer.data()),
                                                  p.fault.token.size());
  }
  return p;
}

// Every parser this processor runs agrees with the scalar one on `text`
// followed by `after`.
void expectSameAsScalar(const std::string& text, const std::string& after, std::int64_t width) {
  const Parsed want = parseWith(InstructionSet::kScalar, text, after, width);
  for (const InstructionSet set : testing::supportedSets()) {
    if (set == InstructionSet::kScalar) continue;
    SCOPED_TRACE(std::string(kernelsOf(set).name) + " on \"" + text + "\", then " + std::to_string(after.size()) +
                 " bytes");
    const Parsed got = parseWith(set, text, after, width);
    ASSERT_EQ(got.fault.kind, want.fault.kind);
    EXPECT_EQ(got.fault.valueError, want.fault.valueError);
    EXPECT_EQ(got.fault.token, want.fault.token);
    EXPECT_EQ(got.fault.token.data(), want.fault.token.data());
    EXPECT_EQ(got.fault.found, want.fault.found);
    EXPECT_EQ(got.bits, want.bits);
  }
}

// The same with `slack` line feeds after the line.
void expectSameAsScalar(const std::string& text, std::size_t slack, std::int64_t width) {
  expectSameAsScalar(text, std::string(slack, '\n'), width);
}

TEST(LineParsers, TrickyTokensAsTheScalarReference) {
  const char* const tokens[] = {
      // Short forms: signs, points at either end, zeros.
      "0", "-0", "+0", "-0.000", "5.", ".5", "-.5", "+.5", "007", "-12.345", "0.1", "0.100",
      // Digits up to and past the short form's 15, and 15-byte tokens.
      "123456789012345", "-123456789012345", "1234567890123456", "99999999999999.9", "0.00000000000001",
      "-0.0000000000001", "999999999999999", "-9999999.9999999", "123.4567890123456",
      // Rounding to float after double: halfway and just off it.
      "16777217", "16777219", "33554435", "16777217.0", "0.30000001192092896", "3.4028235e38", "3.4028236e38",
      "340282356779733661637539395458142568447", "340282356779733661637539395458142568448",
      // Exponents, denormals, underflow and overflow.
      "1e5", "1E-3", "-1.5e+2", "1.4e-45", "7.006492321624085e-46", "7.0064923216240862e-46", "1e-46", "-1e-400",
      "1e39", "-1e39", "1e400", "0.000000000000000000000000000000000000000000001",
      // Not numbers.
      ".", "-", "+", "-.", "+-1", "--1", "1.2.3", "1.5.", "1e", "1e+", "e5", "inf", "-inf", "nan", "abc", "1,5", "0x10",
      "12a", "a12", "\x01", "\xff", "1.5\r", "1-2", "1+", "..5"};
  const std::string pad(40, ' ');
  for (const char* token : tokens) {
    const std::string t = token;
    // Alone, among others, last, after a tab, and far from or right at the
    // end of the readable bytes.
    for (std::size_t slack : {std::size_t{0}, std::size_t{5}, std::size_t{64}}) {
      expectSameAsScalar(t, slack, 1);
      expectSameAsScalar("1.5 " + t + " 2.5", slack, 3);
      expectSameAsScalar("  -3\t" + t, slack, 2);
      expectSameAsScalar(t + "\t\t" + t + " " + t + pad + t + " 4 5 6 7 8 9", slack, 10);
      expectSameAsScalar(pad + t + pad + "-0.25 1 2 3 4 5 6 7 8 " + t + " 10", slack, 13);
    }
  }
}

// A line of `count` values of the common form, 5 to 7 bytes, single blanks.
std::string commonLine(int count) {
  const char* const values[] = {"-0.833", "0.100", "-1.588", "12.250", "-10.004", "3.000", "-0.026", "9.999", "+4.5"};
  std::string line;
  for (int i = 0; i < count; ++i) {
    if (i > 0) line += ' ';
    line += values[i % 9];
  }
  return line;
}

// Values decoded eight at a time from 64-byte stretches: a tricky token at
// every place of a line of the common form, the line shifted so that the
// token meets the ends of stretches at many offsets, and the bytes after the
// line digits or a point (the parser must stop at the line's end, not at a
// blank).
TEST(LineParsers, TokenAtEveryPlaceOfACommonLine) {
  const char* const tokens[] = {
      // Of the common form, at most 7 bytes: signs, points at either end, zeros.
      "0", "-0", "+0", "-0.000", "+1.250", "5.", ".5", "-.5", "+.5", "-1234.5", "1234567", "-123456", "0.00001",
      // Longer: 8 bytes and more.
      "-1234.56", "12345678", "0.123456", "-0.1234567", "123456789012345", "-0.00000000000001",
      // Not numbers, or numbers of another form.
      ".", "-", "+", "-.", "+-1", "--1", "-+1", "5-", "1.2.3", "1.5.", "..5", "1e5", "-2E-3", "1e", "1,5", "\x01",
      "\xff", "1.5\r", "0x1", "nan"};
  const std::string line = commonLine(20);
  std::vector<std::size_t> starts = {0};
  for (std::size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1)) starts.push_back(at + 1);
  for (const char* token : tokens) {
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const std::size_t stop = line.find(' ', starts[k]);
      const std::string text = line.substr(0, starts[k]) + token + (stop == std::string::npos ? "" : line.substr(stop));
      for (const char* lead : {"", " ", "\t", "  ", "   \t", "     ", "      ", "       "}) {
        for (const char* after : {"7 ", "77\t", ".5 "}) expectSameAsScalar(lead + text, after + line, 20);
        expectSameAsScalar(lead + text, "\r\n" + line + "\n", 20);
      }
    }
  }
}

// The line's text near the part's end (readEnd): at every distance from it,
// a line of the common form and one with a tricky token in it.
TEST(LineParsers, CommonLinesAtEveryDistanceFromTheEnd) {
  for (int count : {1, 7, 8, 9, 15, 16, 17, 24}) {
    const std::string line = commonLine(count);
    const std::string odd = "1.2.3" + line.substr(6);
    std::string following(1, '\n');
    following += commonLine(20);
    for (std::size_t after = 0; after <= 100; ++after) {
      const std::string next = following.substr(0, after);
      expectSameAsScalar(line, next, count);
      expectSameAsScalar("\t" + line + "  ", next, count);
      expectSameAsScalar(odd, next, count);
    }
  }
}

TEST(LineParsers, WrongCountsAsTheScalarReference) {
  const std::string line = "1.25 -2.5 3 4.125 5 6 7 8 9 10 11 12 13 14 15 16 17 18";
  for (std::int64_t width : {0, 1, 3, 4, 5, 8, 17, 18, 19, 40}) {
    for (std::size_t slack : {std::size_t{0}, std::size_t{64}}) expectSameAsScalar(line, slack, width);
  }
  // Lines decoded eight at a time, one value short of the width or past it.
  const std::string common = commonLine(33);
  for (std::int64_t width = 0; width <= 40; ++width) expectSameAsScalar(common, 100, width);
  expectSameAsScalar("", 64, 0);
  expectSameAsScalar("   \t ", 64, 1);
}

// Random lines of mostly short values, some of other forms, and random
// blanks: values of up to 17 digits, or (`narrow`) of at most 7 bytes, the
// common form, on longer lines followed by digits or a line feed.
TEST(LineParsers, RandomLinesAsTheScalarReference) {
  std::mt19937 gen(11);
  const auto pick = [&](int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); };
  const char* const odd[] = {"1e3", "-2.5E-7", "abc", "1.2.3", "-", ".", "12345678901234567", "nan", "+.5", "5."};
  for (const bool narrow : {false, true}) {
    for (int trial = 0; trial < 20000; ++trial) {
      std::string text;
      const int tokens = pick(narrow ? 140 : 60);
      for (int i = 0; i < tokens; ++i) {
        const int blanks = (i == 0 ? 0 : 1) + (pick(6) == 0 ? pick(3) : 0);
        for (int b = 0; b < blanks; ++b) text += pick(4) == 0 ? '\t' : ' ';
        if (pick(narrow ? 1000 : 200) == 0) {
          text += odd[pick(10)];
          continue;
        }
        const bool sign = pick(3) == 0;
        if (sign) text += pick(5) == 0 ? '+' : '-';
        const int room = narrow ? 6 - (sign ? 1 : 0) : 17;  // bytes for digits and the point
        const int intDigits = pick(std::min(room, 8));
        for (int d = 0; d < intDigits; ++d) text += static_cast<char>('0' + pick(10));
        if (intDigits == 0 || pick(4) != 0) {
          text += '.';
          const int fracDigits = (intDigits == 0 ? 1 : 0) + pick(std::min(room - intDigits, 10));
          for (int d = 0; d < fracDigits; ++d) text += static_cast<char>('0' + pick(10));
        }
      }
      if (pick(4) == 0) text += "  ";
      const std::int64_t width = tokens + (pick(10) == 0 ? pick(3) - 1 : 0);
      const std::string after = pick(2) == 0 ? std::string(static_cast<std::size_t>(pick(120)), '\n')
                                             : std::string(static_cast<std::size_t>(pick(120)), '5');
      expectSameAsScalar(text, after, std::max<std::int64_t>(width, 0));
    }
  }
}

// `text` read as page "p/TS0.txt" with `set`'s parser: the error line
// ("(no error)"), the shape, and the bits of the values, series by series.
struct PageRead {
  std::string error;
  std::int64_t len = -1;
  std::int64_t width = -1;
  std::vector<std::uint32_t> bits;
};

PageRead readPageWith(InstructionSet set, const std::string& text) {
  KernelScope scope(set);
  PageRead read;
  PageContainer page;
  DatabaseWidth dbWidth;
  read.error = errorOf([&] { testing::readPageText("p/TS0.txt", text, page, read.len, read.width, dbWidth); });
  if (read.error != "(no error)") return read;  // a page that failed to load holds nothing to compare
  for (std::size_t i = 0; i < page.size(); ++i) {
    for (std::int64_t v = 0; v < read.width; ++v) read.bits.push_back(std::bit_cast<std::uint32_t>(page.series(i)[v]));
  }
  return read;
}

// What a user sees: the same series and the same error lines from a page.
TEST(LineParsers, PagesReadAlikeWithEveryParser) {
  std::string good;
  for (int i = 0; i < 300; ++i) {
    good += std::to_string(i) + ".5 -" + std::to_string(i % 17) + ".125\t0.001 " + std::to_string(i * 7) + "\r\n";
  }
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {good, "(no error)"},
      {good + "1 2 3 1.2.3\n", "p/TS0.txt:301: bad value \"1.2.3\": not a decimal number"},
      {good + "1 2 3\n", "p/TS0.txt:301: 3 values on a series line, expected 4 as on p/TS0.txt:1"},
      {good + "1 2 3 4 5\n", "p/TS0.txt:301: 5 values on a series line, expected 4 as on p/TS0.txt:1"},
      {"1 2 3 4\n5 6 1e39 8\n" + good, "p/TS0.txt:2: bad value \"1e39\": outside the range of a 32-bit float"},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::uint32_t>> seen;
    for (const InstructionSet set : testing::supportedSets()) {
      SCOPED_TRACE(kernelsOf(set).name);
      const PageRead read = readPageWith(set, c.text);
      EXPECT_EQ(read.error, c.error);
      if (c.error != "(no error)") continue;
      seen.push_back(read.bits);
    }
    for (const auto& bits : seen) EXPECT_EQ(bits, seen.front());
    if (c.error == "(no error)") {
      EXPECT_EQ(seen.front().size(), 300u * 4u);
    }
  }
}

// A page of the common form read by each parser: every value is the float of
// its integer over 1000, bit for bit ("-0.000" too), and a bad value or a
// wrong count inside a line decoded eight at a time gives the same error line.
TEST(LineParsers, CommonFormPagesAsTheirValues) {
  constexpr int kLines = 200;
  constexpr int kWidth = 24;
  std::mt19937 gen(5);
  std::string good;
  std::vector<std::uint32_t> want;
  std::vector<std::size_t> lineStarts;
  for (int l = 0; l < kLines; ++l) {
    lineStarts.push_back(good.size());
    for (int v = 0; v < kWidth; ++v) {
      const bool negative = gen() % 2 == 0;
      const std::uint32_t m = gen() % (l % 10 == 0 ? 100u : 20000u);
      std::string digits = std::to_string(m % 1000);
      digits.insert(0, 3 - digits.size(), '0');
      if (v > 0) good += v % 11 == 0 ? '\t' : ' ';
      if (negative) good += '-';
      good += std::to_string(m / 1000);
      good += '.';
      good += digits;
      const double magnitude = static_cast<double>(m) / 1000.0;
      want.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(negative ? -magnitude : magnitude)));
    }
    good += l % 3 == 0 ? "\r\n" : "\n";
  }
  // Line 150 with its 12th value replaced, and with a value left out or added.
  const std::size_t line150 = lineStarts[149];
  const std::size_t twelfth = line150 + std::string_view(good).substr(line150).find(' ', 60) + 1;
  const std::string badValue = good.substr(0, twelfth) + "1.2." + good.substr(twelfth + 1);
  std::string fewer = good;
  fewer.erase(line150, good.find(' ', line150) + 1 - line150);
  std::string more = good;
  more.insert(line150, "0.5 ");
  const std::string badToken = good.substr(twelfth, good.find_first_of(" \t", twelfth) - twelfth);
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {good, "(no error)"},
      {badValue, "p/TS0.txt:150: bad value \"1.2." + badToken.substr(1) + "\": not a decimal number"},
      {fewer, "p/TS0.txt:150: 23 values on a series line, expected 24 as on p/TS0.txt:1"},
      {more, "p/TS0.txt:150: 25 values on a series line, expected 24 as on p/TS0.txt:1"},
  };
  for (const Case& c : cases) {
    for (const InstructionSet set : testing::supportedSets()) {
      SCOPED_TRACE(kernelsOf(set).name);
      const PageRead read = readPageWith(set, c.text);
      EXPECT_EQ(read.error, c.error);
      if (c.error != "(no error)") continue;
      EXPECT_EQ(read.len, kLines);
      EXPECT_EQ(read.width, kWidth);
      EXPECT_EQ(read.bits, want);
    }
  }
}

}  // namespace
}  // namespace vintrel
