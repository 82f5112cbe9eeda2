// tolvex-results FILE [QUERIES] [--matched]
// Checks a results file (every section in the index at its boundary line,
// the closing boundary present) and prints the best peptide match of its
// first queries (10 unless given); with --matched, of its first queries that
// have a match. A last line counts the queries with a match. Exit code 0 for
// a sound file, 1 for a file with problems (listed on standard error), 2 for
// a file that cannot be read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <iostream>

#include "tools/results_reader/results_reader.h"

int main(int argc, char** argv) {
  const bool matchedOnly = argc >= 3 && std::strcmp(argv[argc - 1], "--matched") == 0;
  const int positional = argc - (matchedOnly ? 1 : 0);
  if (positional < 2 || positional > 3) {
    std::cerr << "usage: tolvex-results FILE [QUERIES] [--matched]\n";
    return 2;
  }
  vendrax::results_reader reader;
  std::string error;
  if (!reader.read(argv[1], &error)) {
    std::cerr << error << "\n";
    return 2;
  }
  const std::vector<std::string> problems = reader.check();
  for (const std::string& problem : problems) std::cerr << argv[1] << ": " << problem << "\n";
  const int wanted = positional == 3 ? std::atoi(argv[2]) : 10;
  std::printf("%-6s %-10s %-7s %-7s %-30s %-12s %s\n", "query", "m/z", "charge", "score", "peptide", "accession",
              "title");
  int listed = 0;
  int matched = 0;
  for (int q = 1; q <= reader.queryCount(); ++q) {
    const auto best = reader.bestPeptide(q);
    if (best) ++matched;
    if (listed == wanted || (matchedOnly && !best)) continue;
    ++listed;
    if (!best) {
      // The summary's observed value reads "m/z,charge".
      const std::string observed = reader.value("summary", "qexp" + std::to_string(q));
      const std::size_t comma = observed.find(',');
      std::printf("%-6d %-10.4f %-7s %-7s %-30s %-12s %s\n", q, std::atof(observed.c_str()),
                  comma == std::string::npos ? "" : observed.c_str() + comma + 1, "", "(no match)", "",
                  reader.value("query" + std::to_string(q), "title").c_str());
      continue;
    }
    std::printf("%-6d %-10.4f %-7s %-7.2f %-30s %-12s %s\n", q, best->mz, best->charge.c_str(), best->score,
                best->sequence.c_str(), best->accession.c_str(), best->title.c_str());
  }
  std::printf("%d of %d queries have a match\n", matched, reader.queryCount());
  return problems.empty() ? 0 : 1;
}
