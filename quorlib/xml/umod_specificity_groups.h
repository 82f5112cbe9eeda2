// The specificity groups of a unimod modification: the specificities that
// together make one modification definition of the search, each group named
// by a full name such as "Phospho (ST)" or "Acetyl (Protein N-term)".
#pragma once

#include <string>
#include <vector>

namespace vendrax {

class umod_mod_t;
class umod_specificity_t;

struct umod_specificity_group {
  std::string fullName;  // the title, " (", the site text and ")"
  // The kind of site: 0 residues, 1 N-term, 2 C-term, 3 protein N-term,
  // 4 protein C-term, 5 to 8 residues at those four termini.
  int siteType = 0;
  // The sites of the residue kinds (0, 5 to 8), in ascending order.
  std::string residues;
  // The specificities of the group, the leading one first.
  std::vector<const umod_specificity_t*> members;
};

// The groups in document order. Each specificity not yet taken starts a
// group; a group of residues takes every later specificity of its spec
// group.
std::vector<umod_specificity_group> specificityGroups(const umod_mod_t& mod);

}  // namespace vendrax
