// The lines tolvex-dbprep says of the databases it prepares.
#include "tools/db_prepare/prepare_findings.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/jobs/control_file_layout.h"
#include "common/messages/printable_text.h"

namespace vendrax {

namespace {

// How much of a title a line on standard error quotes.
constexpr std::size_t kQuotedTitle = 100;

}  // namespace

// The text goes in as an argument to %s, so a percent sign in a title or path is printed as it
// stands.
void say(const std::string& what) { std::fprintf(stderr, "tolvex-dbprep: %s\n", what.c_str()); }

void sayTitlesWithoutAccession(const vx_datfile& config, const vx_databaseoptions& db, const parse_rule_config& rule,
                               const database_statistics& stats, const std::string& file) {
  if (stats.noAccessionCount == 0) return;
  // Entries left out as too long are added to sequenceCount to get all titles. With 95 kept, 5 too
  // long and 10 without accession, the line says 90 of the 100 titles matched.
  const std::int64_t titles = stats.sequenceCount + stats.tooLongCount;
  const std::string number = std::to_string(db.getAccessionRule());
  std::string title = stats.firstWithoutAccession;
  // Cut before printableText is applied, so the limit counts the title's own bytes: one of 130 is
  // quoted as its first 100 and three dots.
  if (title.size() > kQuotedTitle) title = title.substr(0, kQuotedTitle) + "...";
  say("database " + db.getName() + ": its accession rule " + number + " " +
      (rule.text[0] != '\0' ? "\"" + printableText(rule.text) + "\"" : "(not defined in the PARSE section)") +
      " matched " + std::to_string(titles - stats.noAccessionCount) + " of the " + std::to_string(titles) +
      " titles of " + file + " (the first it missed: \"" + printableText(title) +
      "\"); searches name the protein of such an entry by an empty accession. Correct RULE_" + number +
      " of the PARSE section of " + config.getFileName() +
      ", or the rule number of the database's line, and start tolvex-dbprep again");
}

// The two findings are tested apart, so a file can give neither line, one of them or both.
void sayFastaFindings(const vx_databaseoptions& db, const database_statistics& stats, const std::string& file,
                      const std::string& errors) {
  if (stats.lineNoteCount > 0)
    say("database " + db.getName() + ": " + std::to_string(stats.lineNoteCount) + " line" +
        (stats.lineNoteCount == 1 ? "" : "s") + " of " + file + " cannot be taken as written (" + errors +
        " names the first of each kind); the first, " + printableText(stats.firstLineNote));
  // Noun and verb change together: a count of 1 gives "entry" and "bears", 2 gives "entries" and
  // "bear".
  if (stats.duplicateAccessionCount > 0)
    say("database " + db.getName() + ": " + std::to_string(stats.duplicateAccessionCount) +
        (stats.duplicateAccessionCount == 1 ? " entry of " + file + " bears" : " entries of " + file + " bear") +
        " the accession of an earlier entry (the first: " + printableText(stats.firstDuplicateAccession) +
        "); every entry is searched, but a results file names their matches by the one accession, under the "
        "first entry's description: give each entry an accession of its own");
}

void sayEntriesLeftOut(vx_datfile& config, const vx_databaseoptions& db, const database_statistics& stats,
                       const std::string& file) {
  if (stats.tooLongCount == 0) return;
  // The limit quoted is read from config here and not from stats, so the line is true only if
  // config still holds the MaxSequenceLen the entries were measured against.
  const std::string limit = std::to_string(config.getTolvexOptions()->getMaxSequenceLen());
  say("database " + db.getName() + ": " + std::to_string(stats.tooLongCount) +
      (stats.tooLongCount == 1 ? " entry of " + file + " is" : " entries of " + file + " are") +
      " longer than MaxSequenceLen (" + limit + " residues) and left out, so that no search finds them (the first: " +
      printableText(stats.firstLeftOut) + "); raise MaxSequenceLen in the Options section of " +
      config.getFileName() + " to search them, and start tolvex-dbprep again");
}

// Tests nothing itself: the caller must have found every slot taken before calling, since the line
// is printed each time.
void sayNoFreeSlot(const vx_datfile& config, const vx_databaseoptions& db) {
  say("database " + db.getName() + " is left out: the control file holds " + std::to_string(kDatabaseSlots) +
      " databases, and the earlier active lines of the Databases section of " + config.getFileName() +
      " take every one; a search of it is refused. Make another database inactive to prepare it");
}

// A true result tells the caller to skip the database; this function prints the reason but changes
// no state.
bool sayRefusedTaxonomyLines(const vx_datfile& config, const vx_databaseoptions& db, int section,
                             const vx_taxonomyrules& rules) {
  const std::vector<std::string>& refused = rules.refusedLines();
  if (refused.empty()) return false;
  // Only the first refused line is quoted and the rest are counted: three refused lines give the
  // first and "and 2 more", a single one gives no count.
  say("database " + db.getName() + " is left out: its taxonomy rules, section Taxonomy_" + std::to_string(section) +
      " of " + config.getFileName() + ", cannot be read at the line \"" + printableText(refused.front()) + "\"" +
      (refused.size() > 1 ? " and " + std::to_string(refused.size() - 1) + " more" : "") +
      " (docs/taxonomy.md gives the form of each line); mend it and start tolvex-dbprep again");
  return true;
}

}  // namespace vendrax
