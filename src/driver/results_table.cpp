/*
 * Writes a result table as CSV or JSON text. Both formats walk the rows through cellsOf, which
 * alone decides the columns, their order and their text, so a column added there appears in both,
 * and in the CSV header, which namesOf gets from the same function.
 */
#include "driver/results_table.h"

#include <sstream>

#include "io/report_file.h"
#include "recording/window_source.h"

namespace vintrel {

namespace {

// One cell of a row: its column name and its text.
struct Cell {
  // Points to a string literal, so the names outlive the cells in namesOf.
  const char* name;
  std::string text;  // empty: no value (CSV empty, JSON null)
};

std::string distanceText(double d) {
  std::ostringstream s;
  s << ReportDistance{d};
  return s.str();
}

std::vector<Cell> cellsOf(const ResultTable& t, std::size_t r) {
  const ResultRow& row = t.rows[r];
  const bool hasNeighbour = row.neighbour != kNoIndex;
  std::vector<Cell> cells;
  // The rank is the position in `rows`, so a ranked table must arrive already in order.
  if (t.ranked) cells.push_back({"rank", std::to_string(r)});
  cells.push_back({t.windows ? "window" : "index", std::to_string(row.index)});
  if (t.windows) {
    // Window 42 at a step of 10 starts at sample 420.
    cells.push_back({"start", std::to_string(row.index * t.step)});
    if (t.rate > 0) cells.push_back({"start_s", secondsText(row.index * t.step, t.rate)});
  }
  cells.push_back({"distance", distanceText(row.distance)});
  if (!t.neighbours) return cells;
  // A missing neighbour is -1 here but empty text for the starts below: CSV keeps that difference,
  // JSON makes both null.
  cells.push_back({"neighbour", std::to_string(hasNeighbour ? row.neighbour : -1)});
  if (t.windows) {
    cells.push_back({"neighbour_start", hasNeighbour ? std::to_string(row.neighbour * t.step) : ""});
    if (t.rate > 0) {
      cells.push_back({"neighbour_start_s", hasNeighbour ? secondsText(row.neighbour * t.step, t.rate) : ""});
    }
  }
  return cells;
}

// The column names, from a table with one row like its own.
std::vector<const char*> namesOf(const ResultTable& t) {
  // The table's flags and rate fix the columns, not the row's values, so one default row is
  // enough, even for a table without rows.
  ResultTable one = t;
  one.rows.assign(1, ResultRow{});
  std::vector<const char*> names;
  for (const Cell& c : cellsOf(one, 0)) names.push_back(c.name);
  return names;
}

}  // namespace

std::string resultTableCsv(const ResultTable& table) {
  std::string text;
  const std::vector<const char*> names = namesOf(table);
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (c > 0) text += ',';
    text += names[c];
  }
  text += '\n';
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const std::vector<Cell> cells = cellsOf(table, r);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) text += ',';
      text += cells[c].text;
    }
    text += '\n';
  }
  return text;
}

std::string resultTableJson(const ResultTable& table) {
  std::string text = "[";
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    text += r == 0 ? "\n  {" : ",\n  {";
    const std::vector<Cell> cells = cellsOf(table, r);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) text += ", ";
      text += '"';
      text += cells[c].name;
      text += "\": ";
      // JSON has no infinity, and no value is null.
      const bool none = cells[c].text.empty() || cells[c].text == "inf" ||
                        (std::string(cells[c].name) == "neighbour" && cells[c].text == "-1");
      // Written without quotes, so numbers stay JSON numbers; -1 counts as missing in the
      // neighbour column alone.
      text += none ? "null" : cells[c].text;
    }
    text += '}';
  }
  text += table.rows.empty() ? "]\n" : "\n]\n";
  return text;
}

}  // namespace vintrel
