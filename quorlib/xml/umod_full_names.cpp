// Full names of a unimod modification: the title followed by the site text
// of one specificity group in parentheses, such as "Phospho (ST)".
#include <algorithm>
#include <list>
#include <strings.h>

#include "quorlib/xml/umod_types.h"

namespace vendrax {

namespace {

// Position text and whether the site goes into the collector.
struct site_start {
  std::string text;
  bool merging = false;
};

site_start startOfSiteText(const std::string& position, const std::string& site) {
  if (position == "Anywhere") {
    if (site == "N-term" || site == "C-term") return {site, false};
    return {"", true};
  }
  if (position == "Any N-term") return site == "N-term" ? site_start{"N-term", false} : site_start{"N-term ", true};
  if (position == "Any C-term") return site == "C-term" ? site_start{"C-term", false} : site_start{"C-term ", true};
  if (position == "Protein N-term") {
    if (site == "-" || site == "N-term") return {"Protein N-term", false};
    return {"Protein N-term ", true};
  }
  if (position == "Protein C-term") {
    if (site == "-" || site == "C-term") return {"Protein C-term", false};
    return {"Protein C-term ", true};
  }
  return {"", false};
}

bool takenByFlags(const umod_specificity_t& s, int flags) {
  if (s.getClassification() == "AA substitution") return (flags & 4) != 0;
  if (s.getHidden()) return (flags & 2) != 0;
  return (flags & 1) != 0;
}

// Walks the specificity groups in order and hands each group's name and
// spec_group to the visitor, which returns false to stop. Filtered groups
// are skipped; merged sites are sorted when asked.
template <class Visitor>
void walkGroups(const umod_mod_t& mod, int flags, bool filter, bool sortSites, Visitor visit) {
  std::list<const umod_specificity_t*> work;
  for (int i = 0; i < mod.countSpecificities(); ++i) work.push_back(mod.getSpecificity(i));
  while (!work.empty()) {
    const umod_specificity_t* s = work.front();
    work.pop_front();
    if (filter && !takenByFlags(*s, flags)) continue;
    site_start start = startOfSiteText(s->getPosition(), s->getSite());
    std::string name = mod.getTitle() + " (" + start.text;
    if (start.merging) {
      std::string collector = s->getSite();
      for (auto it = work.begin(); it != work.end();) {
        if ((*it)->getSpecGroup() == s->getSpecGroup()) {
          collector += (*it)->getSite();
          it = work.erase(it);
        } else {
          ++it;
        }
      }
      if (sortSites) std::sort(collector.begin(), collector.end());
      name += collector;
    }
    name += ")";
    if (!visit(name, s->getSpecGroup())) return;
  }
}

}  // namespace

std::vector<std::string> umod_mod_t::listFullNames(int flags) const {
  std::vector<std::string> names;
  walkGroups(*this, flags, true, true, [&](const std::string& name, int) {
    names.push_back(name);
    return true;
  });
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  return names;
}

int umod_mod_t::findSpecGroupByFullName(const std::string& fullName) const {
  int found = -1;
  walkGroups(*this, -1, false, false, [&](const std::string& name, int group) {
    if (name != fullName) return true;
    found = group;
    return false;
  });
  return found;
}

}  // namespace vendrax
