// The section writers of the results file. Each writes its lines into the
// file it is given and counts them there (line_file::lines).
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "nph_tolvex/engine/records/block_results.h"
#include "nph_tolvex/results/protein_map.h"
#include "nph_tolvex/results/results_lines.h"

namespace vendrax {

struct engine_options;
class mass_component;
class mod_group;
struct frag_rules;
struct results_head;
class query;
class query_info;
class vx_customproperty;

// The mass component whose numbering the matches' modification strings use:
// the groups' reference component, else their first one; null without one.
const mass_component* numberingComponent(const mod_group* groups);

// The three-line head of a section named name.
void writeSectionHead(line_file& file, const std::string& name);

// ---- head sections
void writeParameters(line_file& file, const results_head& head, const query_list& queries);
void writeMasses(line_file& file, const results_head& head);
void writeQuantitation(line_file& file, const results_head& head);
void writeUnimod(line_file& file, const results_head& head);
// The stored property lines of an enzyme or a taxonomy choice, then "*".
void writeProperties(line_file& file, const vx_customproperty& properties);
// "RULES=1,..." and "INTERNALS=%.1f,%.1f" of an instrument.
void writeRules(line_file& file, const frag_rules& rules);

// ---- result sections
// Per-query summary lines ("qmass" to "qplughole"), numbered from
// firstNumber + 1.
void writeSummaryQueries(line_file& file, const block_results& results, const level_results& levels,
                         int firstNumber, int intensitySigFigs);
// "num_hits" and the protein hits of a summary section (and the members of
// the mixtures as further hits), then the mixture section's lines when
// mixtures is given (its section head included, its line returned in
// *mixtureLine as a line of this file).
struct protein_hits_request {
  const results_head* head = nullptr;
  const hit_list* hits = nullptr;
  const mixture_list* mixtures = nullptr;  // null unless a PMF mixture search
  int level = 0;
  int count = 0;  // hits to write
  bool decoy = false;
  protein_map* proteins = nullptr;  // the target hits are entered here
};
void writeProteinHits(line_file& file, const block_results& results, const protein_hits_request& request,
                      const engine_options& options);
void writeMixtures(line_file& file, const block_results& results, const protein_hits_request& request,
                   const std::string& sectionName);

// The peptide lines of the block's queries, numbered from firstNumber + 1.
// Returns whether any match line was written. proteins (target only) gets
// the matches' proteins as the options' ProteinsInResultsFile says. A match
// line names no more of its proteins than fit the longest line
// (longest_line.h); one that leaves some out is message 593, and the
// proteins left out are kept out of proteins and accessions too.
struct peptide_lines_request {
  std::span<const std::vector<peptide_match>> matches;
  int job = 0;                          // of the messages
  const char* section = "peptides";     // the section written, as messages name it
  protein_map* proteins = nullptr;
  bool errorTolerant = false;  // the error-tolerant stage; collects accessions
  std::set<std::string>* accessions = nullptr;
};
bool writePeptideLines(line_file& file, const block_results& results, const results_head& head,
                       const peptide_lines_request& request, int firstNumber, const engine_options& options);

// The proteins section's lines.
void writeProteins(line_file& file, protein_map& proteins, entry_reader* entries, const engine_options& options,
                   bool showProgress);

// The header section (its section head included).
void writeHeaderSection(line_file& file, const block_results& results, const results_head& head,
                        int totalQueries);

// One query's section ("query%d", its head included).
void writeQuerySection(line_file& file, const query& q, const query_info* info, int number,
                       const results_head& head, const engine_options& options);

// The description of an entry: the parse rule's text of its title, cut at
// the first Ctrl-A, CR or LF and to at most the options' length.
std::string entryDescription(entry_reader& entries, const entry_text& text, const engine_options& options);

}  // namespace vendrax
