// Checks of the database and sample sizes of a threshold estimate.
#pragma once

#include <string>

#include "base/types.h"

namespace vintrel {

// The largest database size taken: every whole number up to it is exact in a
// double.
inline constexpr double kMaxDatabaseSize = 9007199254740992.0;  // 2^53

// `value` written in the shortest form that reads back as the same double
// ("3", "2.5", "1e+300", "nan").
std::string shortestText(double value);

// Checks -n (`dbSize`) and -z (`sampleSize`) before anything is read: both
// whole numbers with 2 <= sampleSize <= dbSize <= kMaxDatabaseSize (a sample
// needs two series for a nearest neighbour). Throws VintrelError with status 2:
//   "-n and -z must be whole numbers with 2 <= -z <= -n: got -n <n> -z <z>"
//   "-n <n> is too large: at most 9007199254740992 series"
void checkSampleSizes(double dbSize, double sampleSize);

// Checks after the pass over the pages that they hold at least `dbSize`
// series, so that every drawn index was found. Throws VintrelError, status 1:
//   "-n <n> exceeds the <found> series found in the <numPages> page files read (-p <numPages>)"
void checkDatabaseHolds(double dbSize, GlobalIndex found, int numPages);

}  // namespace vintrel
