// The results table of --table: one row per result of a run, as CSV (with a
// header line) or JSON (an array of objects), for a notebook or a
// spreadsheet to load.
//
// The columns depend on the run: -t 1 a discord per row, -t 0 a sampled
// series, -t 2 a listed one. In window mode each index is a window, with its
// start in samples and, when the sampling rate is known (--rate), in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"

namespace vintrel {

// One result: a series (or window), its Euclidean nearest-neighbour
// distance (inf: no other series) and that neighbour (kNoIndex: none).
using ResultRow = ind_nndist;

// The rows of a run and what its columns are.
struct ResultTable {
  bool ranked = true;      // a "rank" column first (0 for the first row), for ordered results
  bool neighbours = true;  // "neighbour" columns (not for -t 0's sampled distances)
  bool windows = false;    // window mode: indices are windows, with their starts
  std::int64_t step = 1;   // window mode: samples between window starts
  double rate = 0;         // samples a second; 0: not known, no seconds
  std::vector<ResultRow> rows;
};

// The table as CSV: a header line, then a line per row, numbers as the
// reports write them (distances with six significant digits, "inf" when
// there is no other series, a missing neighbour -1 with empty starts).
std::string resultTableCsv(const ResultTable& table);

// The table as JSON: an array of one object per row, keys as the CSV's
// header names; an infinite distance and a missing neighbour are null.
std::string resultTableJson(const ResultTable& table);

}  // namespace vintrel
