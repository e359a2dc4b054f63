// Choice and run of the one worker of a process, and its --plot figure.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "api/front_end.h"
#include "base/ranks.h"
#include "driver/options.h"
#include "driver/plot_svg.h"
#include "io/page_ledger.h"

namespace vintrel {

// Runs the run type chosen by settings.runType: 0 threshold estimation, 1
// discord detection, any other value the listed-series search, after the
// checks of the command line (checkSettings) and of its files
// (checkRunFilesApart). Writes the console lines to standard output. Holds
// the folder's lock (folder_lock.h) for the run, removes the temporaries a
// killed run left, and replaces the reports and the figure (report_file.h)
// only when everything else has succeeded. Throws VintrelError when the command line is unusable
// (status 2) or the run fails (status 1), standard output that cannot be
// written and another run on the folder included. With several `ranks` each
// reads its share of the pages (pageShareOf) and only rank 0 holds the
// folder's lock, shows the progress line, the hints and the --plot figure
// (its reports and console lines are the only ones kept: see main_mpi.cpp);
// the results are those of one process.
void runWorker(const Settings& settings, Ranks& ranks = oneProcessRanks());

// The process's command line: the help or version text when it asks for one
// (printStandAlone); for a wrong argument count the usage text, then the
// mistake thrown (throwWrongArgumentCount, status 2); else its options parsed
// and run (parseOptions and runWorker, which throw).
// A text that cannot be written throws VintrelError "cannot write standard
// output" (status 1).
void runCommandLine(int argc, const char* const* argv, Ranks& ranks = oneProcessRanks());

// Makes a run that succeeds end the process (status 0) as soon as its
// console lines are out and its reports are committed, without giving back
// its memory and threads piece by piece: the system takes the whole process
// back at once, in less time. For a process entry that has nothing left to do
// after runCommandLine.
void endProcessWhenDone();

// The first `count` (at most) discords of a finished discord search of
// `setting` (front_end.h) as panels, from its result (which holds the values
// of those discords). The neighbours' values are read from the pages in one
// extra pass (readPageSeries, checked against `ledger`, the pages as the
// search found them), in window mode from the recording; no console output.
// Throws VintrelError when a page cannot be read or changed.
std::vector<DiscordPanel> discordPanels(const DiscordResult& result, const SearchSetting& setting, PageLedger& ledger,
                                        std::size_t count = 10);

// The figure of a finished discord search (discordsSvg of its panels),
// titled with `top`, the K of --top (0 for the discords at a range). Throws
// as discordPanels does.
std::string discordsFigure(const DiscordResult& result, const SearchSetting& setting, PageLedger& ledger,
                           std::int64_t top);

// The histogram of a finished threshold estimate (histogramSvg).
std::string thresholdFigure(const ThresholdResult& result);

}  // namespace vintrel
