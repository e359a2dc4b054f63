/*
 * Works out the shape of a page before parsing a value: the text is split, its series lines
 * counted, and the page sized from that count and the first line's width. The values then go
 * straight into the page's own storage.
 */
#include "support/page_text.h"

#include "pages/page_reader.h"

namespace vintrel::testing {

void readPageText(const std::string& fileName, std::string_view text, PageContainer& page, std::int64_t& len,
                  std::int64_t& width, DatabaseWidth& dbWidth) {
  releasePage(page);
  const TextParts parts = splitText(text.data(), text.data() + text.size());
  const std::int64_t lines = parts.seriesLines();
  std::int64_t firstLine = 0;
  std::int64_t firstWidth = 0;
  if (lines > 0) firstSeriesLine(text, firstLine, firstWidth);
  takePageShape(fileName, lines, firstLine, firstWidth, len, width, dbWidth);
  page.reset(width, static_cast<std::size_t>(len));
  // A text without series lines ends here, its shape already checked and the page reset.
  if (len == 0) return;
  float* out = page.appendSeries(static_cast<std::size_t>(len));
  parsePageText(parts, fileName, width, len, out, dbWidth);
}

void detectPageShape(std::string_view text, std::int64_t& len, std::int64_t& width) {
  len = countSeriesLines(text.data(), text.data() + text.size());
  std::int64_t lineNo = 0;
  width = 0;
  if (len > 0) firstSeriesLine(text, lineNo, width);
}

}  // namespace vintrel::testing
