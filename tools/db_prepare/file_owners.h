// Which database each prepared file belongs to, over one start of
// tolvex-dbprep. Two databases whose files would bear the same names (one
// FASTA file on two Databases lines, or two FASTA files whose names differ
// only in the extension) would write over each other's pieces, statistics
// and record, and the last prepared would decide what a search of the
// other reads: the first database to claim a file owns it, and the later
// one is left out.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vendrax {

struct database_slot;

class prepared_file_owners {
 public:
  // A file another database already owns.
  struct clash {
    std::string file;
    std::string owner;
    std::string ownerSource;  // the owner's FASTA (or BLAST) file
    bool sameSource = false;  // the two databases are on one file
  };
  // Claims every file the preparation of the half writes for the half's
  // database; the first that another database owns when one does, and then
  // nothing is claimed. Paths are compared as the system resolves them (a
  // "./" or a linked folder names the same file).
  std::optional<clash> claim(const database_slot& half);

 private:
  struct owner {
    std::string database;
    std::string source;
  };
  std::map<std::string, owner> owners_;
};

}  // namespace vendrax
