#include "tools/results_reader/results_damage.h"

#include <cstdlib>
#include <optional>

#include "tools/results_reader/printable_text.h"

namespace vendrax {

namespace {

constexpr std::size_t kShownPerKind = kFaultsShownPerKind;
constexpr std::size_t kDetailRanges = 10;    // runs of queries named in a detail line
constexpr std::size_t kNameLength = 40;      // of a section name from the file
constexpr std::size_t kLineTextLength = 60;  // of an unreadable line shown
constexpr std::size_t kPathLength = 90;      // of the path on a warning's first line

std::string sectionName(const std::string& name) { return name.empty() ? "(unnamed)" : printableCut(name, kNameLength); }

std::string counted(std::size_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string place(const unreadable_line& line) {
  return "line " + std::to_string(line.line) +
         (line.beforeFirstSection ? " (before the first section)" : " (section " + sectionName(line.section) + ")");
}

// "5", "2, 4 to 7 and 12 more": at most shownRanges runs, the numbers of
// the rest counted.
std::string rangeList(const std::vector<query_range>& ranges, std::size_t shownRanges, const char* name,
                      long long unlisted = 0) {
  long long total = unlisted;
  for (const query_range& r : ranges) total += r.last - static_cast<long long>(r.first) + 1;
  std::string list;
  long long listed = 0;
  for (std::size_t i = 0; i < ranges.size() && i < shownRanges; ++i) {
    const query_range& r = ranges[i];
    list += (i ? ", " : "") + (name + std::to_string(r.first)) +
            (r.last > r.first ? " to " + (name + std::to_string(r.last)) : "");
    listed += r.last - static_cast<long long>(r.first) + 1;
  }
  if (listed < total) list += " and " + std::to_string(total - listed) + " more";
  return list;
}

bool isOne(const std::vector<query_range>& ranges) { return ranges.size() == 1 && ranges[0].first == ranges[0].last; }

// "query 5 of the 166 searched has no section in it", "queries 2, 4 to 7
// and 12 more of the 166 searched have no section in it".
std::string queriesText(const results_damage& damage) {
  const bool one = isOne(damage.queriesWithoutSection);
  return (one ? "query " : "queries ") + rangeList(damage.queriesWithoutSection, kDetailRanges, "") + " of the " +
         std::to_string(damage.queriesSearched) + (one ? " searched has" : " searched have") + " no section in it";
}

// "line 40 (section summary) repeats the key qmatch1 of an earlier line,
// and 12 more lines repeat a key".
std::string repeatedText(const repeated_keys& repeated) {
  std::string text = "line " + std::to_string(repeated.firstLine) + " (section " + sectionName(repeated.section) +
                     ") repeats the key " + printableCut(repeated.key, kLineTextLength) + " of an earlier line";
  if (repeated.lines > 1) {
    const long long more = repeated.lines - 1;
    text += ", and " + std::to_string(more) + (more == 1 ? " more line repeats a key" : " more lines repeat a key");
  }
  return text;
}

// "sections query17 to query166 are of queries beyond the 16 that the
// header says were searched".
std::string beyondText(const results_damage& damage) {
  const bool one = isOne(damage.queriesBeyondCount) && damage.queriesBeyondUnlisted == 0;
  return (one ? "section " : "sections ") +
         rangeList(damage.queriesBeyondCount, kDetailRanges, "query", damage.queriesBeyondUnlisted) +
         (one ? " is of a query" : " are of queries") + " beyond the " + std::to_string(damage.queriesSearched) +
         " that the header says were searched";
}

// "its lines end in CR LF, where the search writes LF alone: ...", or how
// many do and the first.
std::string lineEndsText(const results_damage& damage) {
  const std::string which = damage.crLineEnds >= damage.lines
                                ? "its lines end in CR LF"
                                : counted(static_cast<std::size_t>(damage.crLineEnds), "line ends", "lines end") +
                                      " in CR LF (the first line " + std::to_string(damage.firstCrLine) + ")";
  return which + ", where the search writes LF alone: a copy made as text changes line ends";
}

std::string endsIn(const results_damage& damage) {
  return "it ends in section " + sectionName(damage.lastSection) + " (from line " +
         std::to_string(damage.lastSectionLine) + "), which may be cut short";
}

// "text after the closing boundary, from line 1234: "MIME-Version: 1.0"",
// or how far the list of the error-tolerant pass's proteins goes.
std::string afterCloseText(const after_close& after) {
  if (after.accessions > 0)
    return "the list of the error-tolerant matches' proteins after the closing boundary (from line " +
           std::to_string(after.line) + ") stops after " + std::to_string(after.listed) + " of their " +
           std::to_string(after.accessions) + " accessions";
  return "text after the closing boundary, from line " + std::to_string(after.line) + ": \"" +
         printableCut(after.text, kLineTextLength) + "\"";
}

std::string misplacedOne(const misplaced_section& s) {
  if (!s.indexLine)
    return "the index gives \"" + printableCut(s.indexText, kNameLength) + "\" as the line of section " +
           sectionName(s.section) + ", which starts at line " + std::to_string(s.line);
  return "the index places section " + sectionName(s.section) + " at line " + std::to_string(*s.indexLine) +
         ", but it starts at line " + std::to_string(s.line);
}

// The misplaced sections in runs that follow each other in the file and
// are off by the same number of lines (a line added or lost before them
// moves them all): at most kShownPerKind runs, the sections of the rest
// counted.
std::vector<std::string> misplacedRuns(const std::vector<misplaced_section>& misplaced) {
  std::vector<std::string> out;
  const auto offset = [](const misplaced_section& s) -> std::optional<long> {
    if (!s.indexLine) return std::nullopt;
    return static_cast<long>(s.line) - *s.indexLine;
  };
  std::size_t first = 0;
  while (first < misplaced.size() && out.size() < kShownPerKind) {
    std::size_t last = first;
    const std::optional<long> shift = offset(misplaced[first]);
    while (shift && last + 1 < misplaced.size() && offset(misplaced[last + 1]) == shift) ++last;
    if (last == first) {
      out.push_back(misplacedOne(misplaced[first]));
    } else {
      const long lines = std::labs(*shift);
      out.push_back("the " + std::to_string(last - first + 1) + " sections from " +
                    sectionName(misplaced[first].section) + " to " + sectionName(misplaced[last].section) + " start " +
                    counted(static_cast<std::size_t>(lines), "line ", "lines ") + (*shift > 0 ? "after" : "before") +
                    " the lines the index gives");
    }
    first = last + 1;
  }
  if (first < misplaced.size())
    out.push_back("and " + counted(misplaced.size() - first, "more section", "more sections") +
                  " that the index places at other lines");
  return out;
}

// Up to kShownPerKind items told one by one, the rest of the total
// counted.
template <typename Item, typename Tell>
void tellSome(const std::vector<Item>& items, long long total, Tell tell, const char* rest,
              std::vector<std::string>& out) {
  std::size_t told = 0;
  for (; told < items.size() && told < kShownPerKind; ++told) out.push_back(tell(items[told]));
  if (total > static_cast<long long>(told))
    out.push_back("and " + std::to_string(total - static_cast<long long>(told)) + " more " + rest);
}
template <typename Item, typename Tell>
void tellSome(const std::vector<Item>& items, Tell tell, const char* rest, std::vector<std::string>& out) {
  tellSome(items, static_cast<long long>(items.size()), tell, rest, out);
}

std::string unindexedOne(const std::string& name) { return "section " + sectionName(name) + " is not in the index"; }
std::string absentOne(const std::string& name) {
  return "the index names section " + sectionName(name) + ", which the file lacks";
}

}  // namespace

std::string damageHeadline(const results_damage& damage, const std::string& path) {
  if (damage.sound()) return {};
  return "Warning: " + printableCut(path, kPathLength) + " is " + (damage.unclosed ? "cut short" : "damaged") +
         "; the report covers only what it holds:";
}

std::vector<std::string> damageDetails(const results_damage& damage) {
  std::vector<std::string> out;
  if (damage.unclosed) out.push_back("no closing boundary");
  if (damage.noIndex) out.push_back("no index section");
  if (!damage.afterClose.sound()) out.push_back(afterCloseText(damage.afterClose));
  if (damage.crLineEnds > 0) out.push_back(lineEndsText(damage));
  if (damage.noQueryCount) out.push_back("the header does not say how many queries were searched (no queries= line)");
  tellSome(
      damage.unreadable, damage.unreadableLines,
      [](const unreadable_line& line) {
        return place(line) + (line.tooLong ? " is longer than any the search writes: \"" : " cannot be read: \"") +
               printableCut(line.text, kLineTextLength) + "\"";
      },
      "lines that cannot be read", out);
  if (damage.repeated.lines > 0) out.push_back(repeatedText(damage.repeated));
  for (std::string& run : misplacedRuns(damage.misplaced)) out.push_back(std::move(run));
  tellSome(damage.unindexed, unindexedOne, "sections that are not in the index", out);
  tellSome(damage.absent, absentOne, "sections that the index names and the file lacks", out);
  if (!damage.queriesWithoutSection.empty()) out.push_back(queriesText(damage));
  if (!damage.queriesBeyondCount.empty()) out.push_back(beyondText(damage));
  if (damage.queriesLeftOut > 0)
    out.push_back("the report leaves out " + std::to_string(damage.queriesLeftOut) + " of those sections, past the first " +
                  std::to_string(damage.queriesKeptBeyondCount));
  if (damage.unclosed && damage.lastSectionLine > 0) out.push_back(endsIn(damage));
  return out;
}

}  // namespace vendrax
