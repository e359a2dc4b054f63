// The line parser of the index file of the listed-series search.
#include <gtest/gtest.h>

#include <string>

#include "nnsearch/index_file.h"

namespace vintrel {
namespace {

// Each case checks two things: the status, and that the output is written only for kIndex. For the
// other statuses the value column is ignored.
TEST(ParseIndexLine, AcceptsOneNonNegativeIntegerAndNothingElse) {
  struct Case {
    std::string line;
    IndexLineStatus status;
    GlobalIndex value;  // when kIndex
  };
  // Length and leading zeros must not count as overflow: this line has 1302 characters, 302 of
  // them digits, yet its value is 42. The kTooLarge cases start one above the largest accepted
  // value, 9223372036854775807.
  const std::string longLine = std::string(500, ' ') + std::string(300, '0') + "42" + std::string(500, '\t');
  const std::vector<Case> cases = {
      {"0", IndexLineStatus::kIndex, 0},
      {" 12\t", IndexLineStatus::kIndex, 12},
      {"007", IndexLineStatus::kIndex, 7},
      {"9223372036854775807", IndexLineStatus::kIndex, 9223372036854775807},
      {longLine, IndexLineStatus::kIndex, 42},
      {"", IndexLineStatus::kBlank, 0},
      {" \t ", IndexLineStatus::kBlank, 0},
      {"7abc", IndexLineStatus::kNotAnIndex, 0},
      {"abc", IndexLineStatus::kNotAnIndex, 0},
      {"-1", IndexLineStatus::kNotAnIndex, 0},
      {"+5", IndexLineStatus::kNotAnIndex, 0},
      {"1.5", IndexLineStatus::kNotAnIndex, 0},
      {"1e3", IndexLineStatus::kNotAnIndex, 0},
      {"1 2", IndexLineStatus::kNotAnIndex, 0},
      {"3\r", IndexLineStatus::kNotAnIndex, 0},  // the file reader drops the \r before the parser sees the line
      {"9223372036854775808", IndexLineStatus::kTooLarge, 0},
      {"99999999999999999999999", IndexLineStatus::kTooLarge, 0},
  };
  for (const auto& c : cases) {
    // An accepted index is never negative, so a -5 still here after the call shows that the parser
    // left the output alone.
    GlobalIndex out = -5;
    const IndexLineStatus status = parseIndexLine(c.line.data(), c.line.data() + c.line.size(), out);
    EXPECT_EQ(status, c.status) << '"' << c.line << '"';
    EXPECT_EQ(out, c.status == IndexLineStatus::kIndex ? c.value : -5) << '"' << c.line << '"';
  }
}

TEST(ParseIndexLine, ReadsNothingOutsideItsRange) {
  // The digits after the range belong to another line.
  const std::string text = "12345";
  GlobalIndex out = 0;
  // The end of the range is exclusive: data() + 2 covers "12". A parser that ran on to the end of
  // the string would give 12345.
  EXPECT_EQ(parseIndexLine(text.data(), text.data() + 2, out), IndexLineStatus::kIndex);
  EXPECT_EQ(out, 12);
  // Begin equals end, so even the '1' at that address is out of range and the line counts as
  // blank.
  EXPECT_EQ(parseIndexLine(text.data(), text.data(), out), IndexLineStatus::kBlank);
}

}  // namespace
}  // namespace vintrel
