// The whole-text page loader, the reference that the streaming loader of the
// tool (loadPageOf) is compared with, and the shape of a page text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pages/database_width.h"
#include "pages/page_container.h"

namespace vintrel::testing {

// readPageFile over a text already in memory, parsed whole: `page` (emptied
// first) gets its series, `len` and `width` its shape when `len` is -1 on
// entry (else the text must hold `len` series lines), `dbWidth` the
// database's width as readPageFile takes it. `fileName` names the text in
// messages. Throws VintrelError as readPageFile does.
void readPageText(const std::string& fileName, std::string_view text, PageContainer& page, std::int64_t& len,
                  std::int64_t& width, DatabaseWidth& dbWidth);

// Sets `len` to the number of series lines of `text` and `width` to the number
// of values on the first of them; both are 0 for a text without series lines.
void detectPageShape(std::string_view text, std::int64_t& len, std::int64_t& width);

}  // namespace vintrel::testing
