// The fixture of the results file's tests: a small synthetic search (its
// request, entries, spectra and matches) written by the writer into a
// folder of its own, and read back.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/bridge/common_config.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/results/results_folder.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/xml/vx_quantitation_file.h"
#include "tests/nph_tolvex/engine/engine_test_support.h"
#include "tests/nph_tolvex/stage_groups_support.h"
#include "tests/support/temp_folder.h"
#include "tools/results_reader/results_reader.h"

namespace vendrax::outfile_testing {

namespace fs = std::filesystem;

// Takes the place of the database in these tests: the writer asks it for entries by number and
// gets the accession, title and sequence kept in the map. An entry that is not in the map returns
// false and leaves the caller's text as it was.
class map_entry_reader : public entry_reader {
 public:
  bool read(std::int32_t entry, int, bool, entry_text& out) override {
    const auto at = entries.find(entry);
    if (at == entries.end()) return false;
    out = at->second;
    return true;
  }
  // Returns what follows the first blank of the title, or the whole title when it has none.
  // "P12345 Protein three of yeast\x01more" gives "Protein three of yeast\x01more": control
  // characters are still in it, so cutting them off is the writer's work and is tested as such.
  std::string description(const std::string& title) override {
    const std::size_t blank = title.find(' ');
    return blank == std::string::npos ? title : title.substr(blank + 1);
  }
  std::map<std::int32_t, entry_text> entries;
};

// Reads in binary mode so that CR and LF reach the comparison exactly as written. A file that
// cannot be opened reads as empty text.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A spectrum as the MS/MS query of one line.
struct spectrum_line {
  std::string title;
  double mz = 0;
  int charge = 2;
  std::vector<std::pair<double, double>> peaks;
};

// One block of the search: its queries, their results and the records
// writeSearchResults takes.
struct synthetic_block {
  query_list queries{100};
  level_results target;
  level_results decoy;
  std::vector<std::vector<peptide_match>> targetMatches;
  std::vector<std::vector<peptide_match>> decoyMatches;
  block_plan plan;
  block_results results;

  // Makes one query and one query_info for each line. earlierQueries is the number of queries in
  // the blocks before this one: with 2, the first query here becomes query 3 of the file.
  synthetic_block(const std::vector<spectrum_line>& lines, int earlierQueries) {
    queries.earlierQueries = earlierQueries;
    for (const spectrum_line& line : lines) {
      auto info = std::make_unique<query_info>();
      info->title = line.title;
      info->observedMz = line.mz;
      // The info goes in first, because the query refers to it by the index returned here.
      const int infoIndex = queries.addQueryInfo(std::move(info), query_list::kMaxQueries, 0);
      test::spectrum s{line.title, 0, line.mz, line.peaks};
      std::unique_ptr<query> q = test::queryOf(s, line.charge);
      q->number = infoIndex;
      queries.addQuery(std::move(q), query_list::kMaxQueries, 0);
    }
    const std::size_t n = lines.size();
    // Every list by query gets one element for each line, counted from 0, while queryAt counts
    // from 1.
    target.candidatesScored.assign(n, 0);
    target.thresholds.assign(n, 0);
    decoy.candidatesScored.assign(n, 0);
    decoy.thresholds.assign(n, 0);
    targetMatches.resize(n);
    decoyMatches.resize(n);
    // These pointers lead into this same object, so a block has to stay where it is until it is
    // written; the tests hand it on by address. The decoy results are left unset here: a test with
    // a decoy search sets them itself.
    results.plan = &plan;
    results.queries = &queries;
    results.target = &target;
  }

  // A match of the query (from 0) with one protein.
  peptide_match& addMatch(std::size_t i, const std::string& sequence, double score, std::int32_t entry,
                          const std::string& accession, bool decoySide = false) {
    peptide_match m;
    m.sequence = sequence;
    // Masses are whole numbers of 1/65536 Da. Taking off 3000 units puts the match about 0.046 Da
    // below its query, so the difference written to the file is not zero.
    m.mass = static_cast<std::int64_t>(queries.queryAt(static_cast<int>(i) + 1)->value * 65536 - 3000);
    m.score = score;
    m.matchedIons = 7;
    m.mods.init(static_cast<int>(sequence.size()), false);
    protein_ref ref;
    ref.entry = entry;
    ref.accession = accession;
    // Positions count from 0 here and from 1 in the file: an eight-residue peptide spans 10 to 17
    // and is written as 11:18.
    ref.start = 10;
    ref.end = 10 + static_cast<int>(sequence.size()) - 1;
    ref.count = 1;
    ref.before = 'K';
    ref.after = 'A';
    m.proteins.push_back(ref);
    // The reference returned below points into this list. Another match added to the same query
    // and side can move it, so a test changes a match before adding the next.
    auto& list = decoySide ? decoyMatches[i] : targetMatches[i];
    list.push_back(m);
    return list.back();
  }

  // Hands the collected matches to the results, so it is called once the test has added and
  // changed all of them. blockIndex counts from 0.
  block_results& finish(int blockIndex, int blockCount) {
    results.targetMatches = targetMatches;
    results.decoyMatches = decoyMatches;
    results.blockIndex = blockIndex;
    results.blockCount = blockCount;
    results.totals.startTime = std::time(nullptr);
    return results;
  }
};

inline spectrum_line line(const std::string& title, double mz) {
  return {title, mz, 2, {{175.119, 1200}, {262.151, 300.5}, {401.2, 88}, {500.25, 42}}};
}

class OutfileTest : public ::testing::Test {
 protected:
  // The error reporter is shared by the whole process, so what an earlier test left in it is
  // cleared before this fixture listens to it.
  void SetUp() override {
    error_reporter::resetForTest();
    error_reporter::setTestSink([this](int number, int, const std::string& text) {
      reported.emplace_back(number, text);
    });
    options.InterFileBasePath = folder.path();
    options.InterFileRelPath = "../data";
    // One rule set with rules 8 and 13 in use; the file shows it as RULES=1,8,13.
    params.fragRules.emplace_back();
    params.fragRules[0].setUsed(8, true);
    params.fragRules[0].setUsed(13, true);
    params.ionTables.emplace_back();
    // The request's records.
    fields.set(kFieldCOM, "a search");
    fields.set(kFieldDB, "SwissProt");
    fields.set(kFieldCLE, "Trypsin");
    fields.set(kFieldPEAK, "AUTO");
    fields.set(kFieldFILE, "");
    items.add("COM", "a search", false);
    items.add("_server", "here", false);
    // The head keeps pointers to the fixture's members, so a test can still change fields, items
    // or params after SetUp, up to the moment the head is written.
    head.fields = &fields;
    head.items = &items;
    head.progressDots = false;
    head.params = &params;
    head.maxHits = 10;
    // Both entries carry characters that need care: a Ctrl-A and a CR inside the titles, and
    // quotes inside the second accession.
    entries.entries[3] = {"P12345", "P12345 Protein three of yeast\x01more", std::string(40, 'A')};
    entries.entries[8] = {"Q\"8\"", "Q8 Another\rline", std::string(40, 'G')};
  }
  // The sink holds a pointer to this fixture, so it has to be gone before the fixture is.
  void TearDown() override {
    error_reporter::resetForTest();
  }

  std::string path() const { return folder.file("F000001.dat"); }

  // Opens the results file and writes its head, for the queries of the
  // first block.
  void openWithHead(outfile& writer, synthetic_block& first) {
    // A path is given, so the file's name comes from it and not from this job number.
    int job = 1;
    ASSERT_TRUE(writer.openResultsFile(path().c_str(), 0, &job, options));
    head.queries = &first.queries;
    writer.writeFileHead(head);
  }

  // Opens, writes the head and the blocks, finishes.
  void run(outfile& writer, std::vector<synthetic_block*> blocks) {
    // A failed ASSERT only leaves the function it stands in; this wrapper stops run as well,
    // before it writes to a file that did not open.
    ASSERT_NO_FATAL_FAILURE(openWithHead(writer, *blocks.front()));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      block_results& r = blocks[b]->finish(static_cast<int>(b), static_cast<int>(blocks.size()));
      r.entries = &entries;
      writer.writeSearchResults(r);
    }
    writer.completed = true;
    writer.finish();
  }

  // Runs the search with files limited to limit bytes and ends the process:
  // 0 when the writer noticed its failure and reported it (message 531,
  // "File too large").
  void writeWithFileSizeLimit(synthetic_block& block, rlim_t limit) {
    // By default this signal ends the process at the limit. Ignored, it lets the write fail with
    // an error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, and lowering the hard limit too means that an
    // ordinary process cannot raise it again; this is why the method belongs in a child process.
    const rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    results_folder writerFolder;
    outfile writer{writerFolder};
    run(writer, {&block});
    const bool said = std::any_of(reported.begin(), reported.end(), [](const auto& report) {
      return report.first == 531 && report.second.find("File too large") != std::string::npos;
    });
    // Ends at once without running destructors or exit handlers, so the child does not tear down
    // what the fixture owns.
    std::_Exit(writer.failed() && said ? 0 : 1);
  }

  // The modification groups of the public unimod document: Carbamidomethyl
  // (C) fixed, Oxidation (M) and Acetyl (Protein N-term) variable, and the
  // method given.
  void buildGroups(model_test::stage_groups& stage, const std::string& method = "") {
    // The head is given pointers into stage, so stage has to outlive the writing, and this call
    // has to come before the head is written.
    ASSERT_TRUE(stage.build(params, "Carbamidomethyl (C)", "Oxidation (M),Acetyl (Protein N-term)", method));
    head.groups = &stage.groups();
    head.unimod = &stage.unimod();
    head.quantitation = &stage.quantitation();
  }

  // Runs the search and reads its results file back, checking its index.
  results_reader search(std::vector<synthetic_block*> blocks) {
    // Declared before the writer that uses it, so that it is destroyed after it.
    results_folder writerFolder;
    outfile writer{writerFolder};
    run(writer, std::move(blocks));
    EXPECT_FALSE(writer.failed());
    results_reader reader;
    std::string error;
    EXPECT_TRUE(reader.read(path(), &error)) << error;
    // check returns the problems it found as text; an empty list means a consistent file, and a
    // failure prints them.
    EXPECT_EQ(reader.check(), std::vector<std::string>());
    return reader;
  }

  test_support::temp_folder folder{"outfile"};
  engine_options options;
  search_params params;
  form_fields fields;
  form_items items;
  results_head head;
  map_entry_reader entries;
  std::vector<std::pair<int, std::string>> reported;
};

}  // namespace vendrax::outfile_testing
