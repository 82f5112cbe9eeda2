// The cost of an error-tolerant tag query whose matches tie with related
// peptides: AAAK, then 2,000 peptides that hold it (AAAK and a suffix,
// which give way to it) and nine unrelated ones, all of one score, one an
// entry, offered to one search context's list; then the lists of two
// threads that shared those entries merged and the reported matches taken,
// as the driver does. Printed: the matches the list held at most, the time
// of the first and of the last 100 offers, of all the offers, and of the
// merge, each the best and the median of several runs, with the load
// (uptime) beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/machine_load.h"
#include "nph_tolvex/engine/records/peptide_match_lists.h"

namespace {

using namespace vendrax;

constexpr int kTied = 2000;
constexpr int kUnrelated = 9;
constexpr int kRuns = 7;
constexpr int kSample = 100;  // offers timed at the start and at the end

double millisecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-22s best %9.3f ms  median %9.3f ms   uptime: %s\n", name, ms.front(), ms[ms.size() / 2],
              bench_support::uptime().c_str());
}

struct offer {
  peptide_match match;
  protein_ref found;
};

// Three letters A to J for i below 1000, one more beyond.
std::string suffixOf(int i) {
  std::string s;
  for (int n = i % 1000, k = 0; k < 3; ++k, n /= 10) s.insert(s.begin(), static_cast<char>('A' + n % 10));
  return i < 1000 ? s : s + "C";
}

std::vector<offer> tiedOffers() {
  std::vector<std::string> sequences = {"AAAK"};
  for (int i = 0; i < kTied; ++i) sequences.push_back("AAAK" + suffixOf(i));
  for (int i = 0; i < kUnrelated; ++i) sequences.push_back(std::string(4, static_cast<char>('D' + i)) + "K");
  std::vector<offer> offers;
  for (std::size_t entry = 0; entry < sequences.size(); ++entry) {
    offer o;
    o.match.sequence = sequences[entry];
    o.match.score = 40;
    o.match.entryIndex = static_cast<std::int32_t>(entry);
    o.match.mods.init(static_cast<int>(sequences[entry].size()), false);
    o.match.tagRecord.assign(604, 0);
    o.found = protein_ref{static_cast<std::int32_t>(entry), 0, 0, 0, 0, 5, 0, "P" + std::to_string(entry), '-', '-'};
    offers.push_back(std::move(o));
  }
  return offers;
}

}  // namespace

int main() {
  const std::vector<offer> offers = tiedOffers();
  std::vector<double> first, last, all, merge;
  std::size_t longest = 0, reported = 0;
  peptide_match_lists one, halves[2];
  for (int run = 0; run < kRuns; ++run) {
    one.init(1, {});
    double firstMs = 0, lastMs = 0;
    all.push_back(millisecondsOf([&] {
      for (std::size_t i = 0; i < offers.size(); ++i) {
        const bool sampled = i < kSample || i >= offers.size() - kSample;
        const auto start = std::chrono::steady_clock::now();
        one.keepPeptideMatch(0, offers[i].match, offers[i].found, true);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (sampled) (i < kSample ? firstMs : lastMs) += ms;
        longest = std::max(longest, one.matches(0).size());
      }
    }));
    first.push_back(firstMs);
    last.push_back(lastMs);
    for (auto& half : halves) half.init(1, {});
    for (const offer& o : offers) halves[o.match.entryIndex % 2].keepPeptideMatch(0, o.match, o.found, true);
    merge.push_back(millisecondsOf([&] {
      const peptide_match_lists* lists[] = {&halves[0], &halves[1]};
      auto merged = mergePeptideMatches(lists, {}, {true});
      keepReportedMatches(merged.at(0), true);
      reported = merged.at(0).size();
    }));
  }
  std::printf("%zu offers of one score; the list held at most %zu matches; %zu reported\n", offers.size(), longest,
              reported);
  report("first 100 offers", first);
  report("last 100 offers", last);
  report("all offers", all);
  report("merge of two threads", merge);
  return 0;
}
