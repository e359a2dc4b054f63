// What a page load gives, as one string the fuzz targets compare: its series
// count, width and values, or its error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "pages/database_width.h"
#include "pages/page_container.h"

namespace vintrel::fuzzing {

// Runs load(page, len, width, dbWidth) from an empty page of unknown shape.
inline std::string loadOutcome(
    const std::function<void(PageContainer&, std::int64_t&, std::int64_t&, DatabaseWidth&)>& load) {
  PageContainer page;
  std::int64_t len = -1;
  std::int64_t width = -1;
  DatabaseWidth dbWidth;
  try {
    load(page, len, width, dbWidth);
  } catch (const VintrelError& e) {
    return std::string("error ") + e.what();
  }
  std::string out = std::to_string(len) + " " + std::to_string(width) + " ";
  if (!page.empty()) out.append(reinterpret_cast<const char*>(page.series(0)), page.size() * page.width() * 4);
  return out;
}

}  // namespace vintrel::fuzzing
