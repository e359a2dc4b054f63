// The names of the report files of each search, for the searches that write
// their lines and the front-ends that create, list and commit the files.
#pragma once

namespace vintrel {

// The four reports of -t 1 (with or without --top), in the order they are
// created.
inline constexpr const char* kDiscordRunLog = "Output_discorddetector.txt";
inline constexpr const char* kMemoryLog = "Output_memory.txt";
inline constexpr const char* kDiscordValues = "Output_discords.txt";
inline constexpr const char* kDiscordIndices = "Output_discordinds_dists.txt";

// The two reports of -t 0, in the order they are created.
inline constexpr const char* kThresholdLog = "Output_thresholdestimator.txt";
inline constexpr const char* kThresholdSample = "Output_thresholdestimator1.txt";

// The report of -t 2: "<index>\t<distance>\t<neighbour>" per listed series.
inline constexpr const char* kNeighbourReport = "Output_indsNND_out.txt";

}  // namespace vintrel
