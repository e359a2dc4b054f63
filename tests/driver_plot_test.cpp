// The --plot figures: well-formed, self-contained SVG with the run's labels;
// a plot file that cannot be written is an error.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "api/front_end.h"
#include "driver/plot_svg.h"
#include "driver/run.h"
#include "support/blackbox.h"
#include "support/text_console.h"

namespace vintrel {
namespace {

using testing::runVintrel;
using testing::splitLines;
using testing::TempFolder;

// A small XML well-formedness check: one root element, tags nested and
// closed, attribute values quoted, only the five named entities and
// character references, no '<' or '&' loose in text. Returns "" or the fault.
std::string xmlFault(const std::string& doc) {
  // The cursor moves forward by at least one character in each branch of the main loop, so the
  // scan ends, and the first fault met is the one returned.
  std::size_t i = 0;
  // Names of the elements still open, outermost first. An end tag must match the last of them, and
  // a name left here at the end was not closed.
  std::vector<std::string> open;
  int roots = 0;
  // Reads a name at p and leaves p on the first character after it. The result is empty when no
  // name starts there, which the callers end up reporting as a fault.
  const auto name = [&](std::size_t& p) {
    const std::size_t start = p;
    // The cast is needed because isalnum is undefined for negative values, and bytes above 127 are
    // negative where char is signed.
    while (p < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[p])) || doc[p] == '-' || doc[p] == ':' ||
                              doc[p] == '_' || doc[p] == '.')) {
      ++p;
    }
    return doc.substr(start, p - start);
  };
  // Expects p on the '&' and takes the text up to the next ';', however far off. A loose "& y"
  // fails either for want of a ';' or because that text is no entity.
  const auto entityOk = [&](std::size_t p) {
    const std::size_t semi = doc.find(';', p);
    if (semi == std::string::npos) return false;
    const std::string e = doc.substr(p + 1, semi - p - 1);
    if (e == "amp" || e == "lt" || e == "gt" || e == "quot" || e == "apos") return true;
    // The size test refuses "&#;", which has no digits. After the '#' only decimal digits pass, as
    // in "&#38;".
    if (e.size() > 1 && e[0] == '#') {
      for (std::size_t k = 1; k < e.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(e[k]))) return false;
      }
      return true;
    }
    return false;
  };
  // The declaration is stepped over whole: it must not count as the root, and its '?' would fail
  // as the start of a tag name.
  if (doc.starts_with("<?xml")) {
    i = doc.find("?>");
    if (i == std::string::npos) return "unclosed declaration";
    i += 2;
  }
  while (i < doc.size()) {
    const char c = doc[i];
    if (c == '&') {
      if (!entityOk(i)) return "bad entity at " + std::to_string(i);
      // Only the '&' is passed here and the rest of the entity is read as text. Outside the root,
      // "&amp;" therefore fails at its 'a'.
      ++i;
    } else if (c != '<') {
      if (open.empty() && !std::isspace(static_cast<unsigned char>(c))) return "text outside the root";
      ++i;
    } else if (doc.compare(i, 2, "</") == 0) {
      std::size_t p = i + 2;
      const std::string n = name(p);
      if (p >= doc.size() || doc[p] != '>') return "bad end tag at " + std::to_string(i);
      // The test for an empty stack comes first, since back() on an empty vector is undefined.
      if (open.empty() || open.back() != n) return "end tag " + n + " does not match";
      open.pop_back();
      i = p + 1;
    } else {
      std::size_t p = i + 1;
      const std::string n = name(p);
      // This also refuses comments and DOCTYPE lines, because '!' starts no name. A figure that
      // began to use them would fail here.
      if (n.empty()) return "bad tag at " + std::to_string(i);
      // The counter moves only when no element is open, thanks to the short circuit. In "<a/><b/>"
      // both tags find the stack empty, so the second makes it 2.
      if (open.empty() && ++roots > 1) return "second root element";
      std::vector<std::string> attrs;
      // Each round skips blanks and then either stops on the tag's end or takes one attribute.
      // After the loop p stands on '>' or on the '/' of "/>", which the code below relies on.
      for (;;) {
        while (p < doc.size() && std::isspace(static_cast<unsigned char>(doc[p]))) ++p;
        if (p >= doc.size()) return "unclosed tag " + n;
        if (doc[p] == '>' || doc.compare(p, 2, "/>") == 0) break;
        const std::string a = name(p);
        // The bounds test must precede the two character tests, as it keeps doc[p + 1] inside the
        // text. For "<a x=1/>" the character after '=' is '1', not a quote, so the tag is refused.
        if (a.empty() || p + 1 >= doc.size() || doc[p] != '=' || doc[p + 1] != '"') {
          return "bad attribute in " + n;
        }
        for (const auto& seen : attrs) {
          if (seen == a) return "repeated attribute " + a;
        }
        attrs.push_back(a);
        // p is still on '=', so the opening quote is at p + 1 and the value starts at p + 2. For
        // an empty value the closing quote is found right there and the loop below does nothing.
        const std::size_t close = doc.find('"', p + 2);
        if (close == std::string::npos) return "unclosed attribute " + a;
        for (std::size_t q = p + 2; q < close; ++q) {
          if (doc[q] == '<') return "'<' in attribute " + a;
          // A ';' beyond the closing quote cannot rescue a bad entity, because the text taken by
          // entityOk would then contain the quote.
          if (doc[q] == '&' && !entityOk(q)) return "bad entity in attribute " + a;
        }
        p = close + 1;
      }
      // An element closed by "/>" never goes on the stack, since no end tag will come for it.
      if (doc[p] == '>') {
        open.push_back(n);
        i = p + 1;
      } else {
        i = p + 2;
      }
    }
  }
  if (!open.empty()) return "unclosed element " + open.back();
  // A second root has already returned above, so this catches a count of 0: an empty document or
  // one of blanks alone.
  if (roots != 1) return "no root element";
  return "";
}

// Guards the checker itself, as a checker that accepted everything would make the figure tests
// pass for nothing. The good document uses a declaration, an attribute, a self-closed element and
// both entity forms; each bad one is meant to break one rule, such as "&nbsp;", which is not among
// the five named entities.
TEST(XmlCheck, CatchesTheFaultsItLooksFor) {
  EXPECT_EQ(xmlFault("<?xml version=\"1.0\"?>\n<a x=\"1\"><b/>t &amp; &#38;</a>\n"), "");
  for (const char* bad : {"<a><b></a>", "<a>", "<a x=1/>", "<a>x & y</a>", "<a/><b/>", "<a x=\"<\"/>",
                          "<a x=\"1\" x=\"2\"/>", "<a>&nbsp;</a>"}) {
    EXPECT_NE(xmlFault(bad), "") << bad;
  }
}

// Both quote characters are escaped too, so the result fits inside a quoted attribute as well as
// in text.
TEST(PlotSvg, EscapesText) { EXPECT_EQ(escapeXml("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;"); }

// Self-contained: no scripts, no links, no outside resources.
void expectSelfContained(const std::string& svg) {
  // These are plain substring searches, so "href" also finds "xlink:href", and "<script" finds a
  // tag with attributes. A label containing one of these words would fail as well.
  for (const char* outside : {"<script", "href", "url(", "@import", "<image", "<foreignObject"}) {
    EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
  }
}

// The parts joined (built with += to keep GCC 12's -Wrestrict quiet).
template <class... Parts>
std::string cat(const Parts&... parts) {
  // Numbers must go through std::to_string first: += on a string would take an int as a single
  // character.
  std::string out;
  ((out += parts), ...);
  return out;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The next search starts one character after the last match, so overlapping matches would each
  // count. None of the texts counted in these tests can overlap itself.
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// `count` series of 16 values on two pages; series 3 carries a bump that makes
// it the clear top discord.
void writeDatabase(const TempFolder& db, int count) {
  // The first count / 2 series go to TS0.txt and the rest to TS1.txt, so with 30 series the global
  // index 15 is the first line of the second page.
  std::ostringstream pages[2];
  for (int g = 0; g < count; ++g) {
    std::ostringstream& page = pages[g < count / 2 ? 0 : 1];
    for (int j = 0; j < 16; ++j) {
      // Unsigned arithmetic wraps by definition, so the data is the same on every run without a
      // random generator. Series 0 begins with 0, 7.5 and 7: for j = 1, 40503 >> 7 is 316, 316 %
      // 64 is 60, and 60 / 8 is 7.5.
      const unsigned h = (static_cast<unsigned>(g) * 2654435761u) ^ (static_cast<unsigned>(j) * 40503u);
      // Values are multiples of 1/8 from 0 to 7.875. They print in full and read back as the same
      // float, which lets the panel test compare them for equality.
      double v = static_cast<double>((h >> 7) % 64) / 8.0;
      // The values at j = 6, 7 and 8 land between 20 and 27.875, well above the 7.875 that other
      // series can reach.
      if (g == 3 && j > 5 && j < 9) v += 20;
      page << (j ? " " : "") << v;
    }
    page << "\n";
  }
  db.write("TS0.txt", pages[0].str());
  db.write("TS1.txt", pages[1].str());
}

// "#<rank>  id <i>  nn <j>  dist <d>" for each line of the discord report.
std::vector<std::string> expectedLabels(const std::string& report) {
  // The report's columns are id, distance and neighbour, while the label puts the neighbour before
  // the distance. The distance is carried over as text, so the figure must show the very digits of
  // the report: "3<tab>20.5<tab>7" on the first line gives "#0  id 3  nn 7  dist 20.5".
  std::vector<std::string> labels;
  for (const auto& line : splitLines(report)) {
    std::istringstream fields(line);
    std::string id, dist, nn;
    std::getline(fields, id, '\t');
    std::getline(fields, dist, '\t');
    std::getline(fields, nn, '\t');
    labels.push_back(cat("#", std::to_string(labels.size()), "  id ", id, "  nn ", nn, "  dist ", dist));
  }
  return labels;
}

TEST(PlotRun, DiscordFigureShowsTheTopTenWithTheirNeighbours) {
  TempFolder db;
  writeDatabase(db, 30);
  const auto r =
      runVintrel({"-t", "1", "-f", db.prefix(), "-r", "0.5", "-p", "2", "--plot", cat(db.prefix(), "d.svg")}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vintrel: 24 discords: the console shows the first 10, all 24 are in " + db.prefix() +
                       "Output_discordinds_dists.txt\n");
  const auto labels = expectedLabels(r.files.at("Output_discordinds_dists.txt"));
  // More than ten are needed, or the loop below would never check that a later discord stays out
  // of the figure.
  ASSERT_GT(labels.size(), 10u);
  ASSERT_TRUE(labels[0].starts_with("#0  id 3  nn ")) << labels[0];
  const std::string svg = r.files.at("d.svg");
  EXPECT_EQ(xmlFault(svg), "");
  expectSelfContained(svg);
  // The '>' and '<' around a searched text make it match a whole piece of SVG text, not part of a
  // longer one.
  EXPECT_NE(svg.find(">Top discords at range r = 0.5 of " + db.prefix() + "<"), std::string::npos);
  // Each panel's axes: ticks with their numbers, and what the axes show.
  EXPECT_EQ(countOf(svg, ">value number in the series<"), 10u);
  EXPECT_EQ(countOf(svg, ">value<"), 10u);
  EXPECT_GE(countOf(svg, "<line"), 10u * 6);
  // Checks both directions: ranks 0 to 9 must be in the figure and each later rank must be absent.
  for (std::size_t k = 0; k < labels.size(); ++k) {
    EXPECT_EQ(svg.find(cat(">", labels[k], "<")) != std::string::npos, k < 10) << labels[k];
  }
  EXPECT_EQ(countOf(svg, "<polyline"), 20u);  // each discord and its neighbour
  // The plot adds nothing to standard output.
  const auto plain = runVintrel({"-t", "1", "-f", db.prefix(), "-r", "0.5", "-p", "2"}, db);
  // Only the number of lines is compared, as the lines themselves can carry run times that differ.
  EXPECT_EQ(splitLines(plain.out).size(), splitLines(r.out).size());
}

// The values of series `g` as the page files hold them.
std::vector<float> seriesOf(const TempFolder& db, GlobalIndex g) {
  // Counts lines across both pages without starting again, as global indices do. An index that
  // names no line, such as -1 for no neighbour, gives an empty vector.
  GlobalIndex at = 0;
  for (const char* name : {"TS0.txt", "TS1.txt"}) {
    for (const auto& line : splitLines(db.read(name))) {
      if (at++ != g) continue;
      std::istringstream in(line);
      std::vector<float> values;
      for (float v; in >> v;) values.push_back(v);
      return values;
    }
  }
  return {};
}

// Calls the search and the panel builder directly instead of running the program, so the values
// behind each curve can be compared with the page files.
TEST(PlotPanels, EachNeighbourCarriesItsOwnValues) {
  TempFolder db;
  writeDatabase(db, 30);
  // The setting holds a bare pointer into this string, so the string must outlive the setting and
  // stay unchanged.
  const std::string folder = db.prefix();
  testing::TextConsole console;
  PageLedger pages;
  SearchSetting setting;
  setting.folder = folder.c_str();
  setting.numPages = 2;
  setting.console = &console;
  setting.keptSeries = 7;
  // The same ledger goes to the search and then to discordPanels, which ties the second reading of
  // the pages to the first.
  setting.ledger = &pages;
  RangeOptions options;
  options.range = 0.5;
  const DiscordResult result = searchDiscords(setting, options);
  EXPECT_NE(console.str().find("End memmory size = "), std::string::npos) << console.str();
  ASSERT_GE(result.discords.size(), 7u);
  // The search keeps the values of the top 7 series only, as keptSeries asks, width values for
  // each. The neighbours' values are not among them.
  EXPECT_EQ(result.values.size(), 7u * static_cast<std::size_t>(result.width));
  const auto panels = discordPanels(result, setting, pages, 7);
  ASSERT_EQ(panels.size(), 7u);
  for (std::size_t r = 0; r < panels.size(); ++r) {
    EXPECT_EQ(panels[r].rank, static_cast<std::int64_t>(r));
    EXPECT_EQ(panels[r].discord.index, result.discords[r].index);
    EXPECT_EQ(panels[r].discord.neighbour, result.discords[r].neighbour);
    EXPECT_EQ(panels[r].series, seriesOf(db, panels[r].discord.index));
    EXPECT_EQ(panels[r].neighbour, seriesOf(db, panels[r].discord.neighbour)) << "rank " << r;
  }
}

// The figure's pass reads the pages again: a page that changed since the
// search read it stops the figure, as it stops a later pass of the search.
TEST(PlotPanels, APageChangedSinceTheSearchStopsTheFigure) {
  TempFolder db;
  writeDatabase(db, 30);
  const std::string folder = db.prefix();
  const std::string page0 = db.read("TS0.txt");
  PageLedger pages;
  SearchSetting setting;
  setting.folder = folder.c_str();
  setting.numPages = 2;
  setting.keptSeries = 10;
  setting.ledger = &pages;
  RangeOptions options;
  options.range = 0.5;
  const DiscordResult result = searchDiscords(setting, options);
  ASSERT_FALSE(result.discords.empty());
  // Appends a copy of the first line with its line end. The page stays well-formed and of the same
  // width, so a parse error cannot be what stops the figure.
  db.write("TS0.txt", page0 + page0.substr(0, page0.find('\n') + 1));
  try {
    discordPanels(result, setting, pages);
    // FAIL returns from the test, so this is reached only when no exception came.
    FAIL() << "the changed page was read";
  } catch (const VintrelError& e) {
    EXPECT_EQ(std::string(e.what()),
              cat(folder, "TS0.txt: changed during the run (", std::to_string(page0.size()),
                  " bytes in the first pass, now ", std::to_string(db.read("TS0.txt").size()), ")"));
  }
}

// The two ends of the range: a lone series has nothing to be compared with and is drawn with one
// curve, and two equal series are at distance 0, inside the range of 1, so no discord remains. A
// valid figure is written in both cases.
TEST(PlotRun, DiscordWithoutNeighbourAndRunWithoutDiscords) {
  TempFolder db;
  db.write("TS0.txt", "1 2 3 4\n");
  auto r = runVintrel({"-t", "1", "-f", db.prefix(), "-r", "1", "-p", "1", "--plot", cat(db.prefix(), "one.svg")}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string svg = r.files.at("one.svg");
  EXPECT_EQ(xmlFault(svg), "");
  EXPECT_NE(svg.find(">#0  id 0  nn -1  dist inf<"), std::string::npos);
  EXPECT_EQ(countOf(svg, "<polyline"), 1u);

  db.write("TS0.txt", "1 2 3 4\n1 2 3 4\n");
  r = runVintrel({"-t", "1", "-f", db.prefix(), "-r", "1", "-p", "1", "--plot", cat(db.prefix(), "none.svg")}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  svg = r.files.at("none.svg");
  EXPECT_EQ(xmlFault(svg), "");
  EXPECT_NE(svg.find(">no discords at this range<"), std::string::npos);
  EXPECT_EQ(countOf(svg, "<polyline"), 0u);
}

TEST(PlotRun, ThresholdFigureMarksThePrintedThreshold) {
  TempFolder db;
  writeDatabase(db, 30);
  const auto r = runVintrel({"-t", "0", "-f", db.prefix(), "-n", "30", "-z", "12", "-p", "2", "--seed", "4", "--plot",
                             cat(db.prefix(), "h.svg")},
                            db);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = r.outLines();
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(lines.back().starts_with("Threshold = "));
  // "Threshold = " is 12 characters long, so this leaves the number as printed. The figure must
  // carry the same text, not just a close value.
  const std::string threshold = lines.back().substr(12);
  const std::string svg = r.files.at("h.svg");
  EXPECT_EQ(xmlFault(svg), "");
  expectSelfContained(svg);
  EXPECT_NE(svg.find("nearest-neighbour distances of 12 sampled series"), std::string::npos);
  EXPECT_NE(svg.find(cat(">threshold ", threshold, "<")), std::string::npos) << threshold;
}

TEST(PlotRun, UnwritablePlotFileFailsTheRunAndReplacesNoReport) {
  TempFolder db;
  writeDatabase(db, 10);
  // An earlier report that the failed run must leave as it was.
  db.write("Output_discordinds_dists.txt", "earlier\n");
  const std::string path = cat(db.prefix(), "missing/d.svg");
  const auto r = runVintrel({"-t", "1", "-f", db.prefix(), "-r", "0.5", "-p", "2", "--plot", path}, db);
  // Before any work: the figure's temporary is created with the reports.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, cat("vintrel: cannot create plot file \"", path, "\": No such file or directory\n"));
  EXPECT_EQ(r.files.at("Output_discordinds_dists.txt"), "earlier\n");
  // Output_discords.txt did not exist before, so the failed run must not leave one behind.
  EXPECT_EQ(r.files.count("Output_discords.txt"), 0u);
}

// --plot must not overwrite a file of the run, by whatever path it is named.
TEST(PlotRun, AFileOfTheRunIsRefusedBeforeAnyWork) {
  TempFolder db;
  writeDatabase(db, 10);
  const std::string f = db.prefix();
  // Names the same folder by going up and down again, so comparing the paths as text would not
  // find the match.
  const std::string up = f + "../" + db.path().filename().string() + "/";
  std::filesystem::create_symlink(db.path() / "TS1.txt", db.path() / "link.svg");
  // A hard link has no target to resolve: only the identity of the file itself shows that it is
  // TS0.txt.
  std::filesystem::create_hard_link(db.path() / "TS0.txt", db.path() / "hard.svg");
  db.write("Output_discords.txt", "earlier\n");
  struct Case {
    std::string type;
    std::string plot;
    std::string message;  // empty: the plot is written
  };
  const std::vector<Case> cases = {
      {"1", f + "TS0.txt", "page file \"" + f + "TS0.txt\""},
      {"1", up + "TS1.txt", "page file \"" + f + "TS1.txt\""},
      {"1", f + "link.svg", "page file \"" + f + "TS1.txt\""},
      {"1", f + "hard.svg", "page file \"" + f + "TS0.txt\""},
      {"1", f + "Output_discords.txt", "report file \"" + f + "Output_discords.txt\""},
      {"1", f + "Output_memory.txt.tmp", "report file \"" + f + "Output_memory.txt\""},
      {"1", f + ".vintrel.lock", "lock file \"" + f + ".vintrel.lock\""},
      {"0", f + "Output_thresholdestimator1.txt", "report file \"" + f + "Output_thresholdestimator1.txt\""},
      {"0", up + "TS0.txt", "page file \"" + f + "TS0.txt\""},
      // Not a file of this run: TS2.txt is past -p 2, and -t 1 writes no
      // threshold report; only their names are no SVG file's.
      {"1", f + "TS2.txt", ""},
      {"1", f + "Output_thresholdestimator.txt", ""},
  };
  const auto noSvg = [](const std::string& path) {
    // Drops the last four characters, which holds for both paths it is used with, as they end in
    // ".txt".
    const std::string stem = path.substr(0, path.size() - 4);
    return "vintrel: --plot \"" + path + "\" does not end in .svg: the figure is an SVG file; name it \"" + stem +
           ".svg\" (rsvg-convert " + stem + ".svg -o " + stem + ".png turns it into a PNG)\n";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.plot);
    std::vector<std::string> args = {"-t", c.type, "-f", f, "-p", "2", "--plot", c.plot};
    // Type 0 asks for 20 series though the pages hold 10. The refusal of the plot path must come
    // before the pages are counted, or another error would show.
    const std::vector<std::string> more =
        c.type == "1" ? std::vector<std::string>{"-r", "0.5"} : std::vector<std::string>{"-n", "20", "-z", "5"};
    args.insert(args.end(), more.begin(), more.end());
    // Taken before the run so that the comparison below catches any file created, changed or
    // removed by a refused run.
    const auto before = testing::folderFiles(db);
    const auto r = runVintrel(args, db);
    // An empty message marks a path that is no file of this run. It is still refused with status
    // 2, for its ending, and the folder must stay untouched.
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, noSvg(c.plot));
      EXPECT_EQ(r.files, before);
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vintrel: --plot \"" + c.plot + "\" is the run's " + c.message + ": name another file\n");
    EXPECT_EQ(r.files, before);
  }
}

}  // namespace
}  // namespace vintrel
