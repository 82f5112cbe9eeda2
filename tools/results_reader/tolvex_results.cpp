// tolvex-results FILE [QUERIES]
// Checks a results file (every section in the index at its boundary line,
// the closing boundary present) and prints the best peptide match of its
// first queries (10 unless given). Exit code 0 for a sound file, 1 for a
// file with problems (listed on standard error), 2 for a file that cannot be
// read.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <iostream>

#include "tools/results_reader/results_reader.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: tolvex-results FILE [QUERIES]\n";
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
  const int wanted = argc == 3 ? std::atoi(argv[2]) : 10;
  const int count = std::min(wanted, reader.queryCount());
  std::printf("%-6s %-10s %-7s %-7s %-30s %-12s %s\n", "query", "m/z", "charge", "score", "peptide", "accession",
              "title");
  for (int q = 1; q <= count; ++q) {
    const auto best = reader.bestPeptide(q);
    if (!best) {
      std::printf("%-6d %-10s %-7s %-7s %-30s %-12s %s\n", q, reader.value("summary", "qexp" + std::to_string(q)).c_str(),
                  "", "", "(no match)", "", reader.value("query" + std::to_string(q), "title").c_str());
      continue;
    }
    std::printf("%-6d %-10.4f %-7s %-7.2f %-30s %-12s %s\n", q, best->mz, best->charge.c_str(), best->score,
                best->sequence.c_str(), best->accession.c_str(), best->title.c_str());
  }
  return problems.empty() ? 0 : 1;
}
