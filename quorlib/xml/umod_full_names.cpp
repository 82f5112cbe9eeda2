// Full names of a unimod modification: the title followed by the site text
// of one specificity group in parentheses, such as "Phospho (ST)".
#include <algorithm>
#include <list>
#include <strings.h>

#include "quorlib/xml/umod_specificity_groups.h"
#include "quorlib/xml/umod_types.h"

namespace vendrax {

namespace {

// Position text, whether the site goes into the collector, and the kind of
// site.
struct site_start {
  std::string text;
  bool merging = false;
  int type = 0;
};

site_start startOfSiteText(const std::string& position, const std::string& site) {
  if (position == "Anywhere") {
    if (site == "N-term") return {site, false, 1};
    if (site == "C-term") return {site, false, 2};
    return {"", true, 0};
  }
  if (position == "Any N-term") return site == "N-term" ? site_start{"N-term", false, 1} : site_start{"N-term ", true, 5};
  if (position == "Any C-term") return site == "C-term" ? site_start{"C-term", false, 2} : site_start{"C-term ", true, 6};
  if (position == "Protein N-term") {
    if (site == "-" || site == "N-term") return {"Protein N-term", false, 3};
    return {"Protein N-term ", true, 7};
  }
  if (position == "Protein C-term") {
    if (site == "-" || site == "C-term") return {"Protein C-term", false, 4};
    return {"Protein C-term ", true, 8};
  }
  return {"", false, 0};
}

bool takenByFlags(const umod_specificity_t& s, int flags) {
  if (s.getClassification() == "AA substitution") return (flags & 4) != 0;
  if (s.getHidden()) return (flags & 2) != 0;
  return (flags & 1) != 0;
}

// Walks the specificity groups in order and hands each group to the visitor,
// which returns false to stop. With filter, a specificity that the flags do
// not take starts no group; merged sites are sorted when asked.
template <class Visitor>
void walkGroups(const umod_mod_t& mod, int flags, bool filter, bool sortSites, Visitor visit) {
  std::list<const umod_specificity_t*> work;
  for (int i = 0; i < mod.countSpecificities(); ++i) work.push_back(mod.getSpecificity(i));
  while (!work.empty()) {
    const umod_specificity_t* s = work.front();
    work.pop_front();
    if (filter && !takenByFlags(*s, flags)) continue;
    site_start start = startOfSiteText(s->getPosition(), s->getSite());
    umod_specificity_group group;
    group.siteType = start.type;
    group.members.push_back(s);
    group.fullName = mod.getTitle() + " (" + start.text;
    if (start.merging) {
      group.residues = s->getSite();
      for (auto it = work.begin(); it != work.end();) {
        if ((*it)->getSpecGroup() == s->getSpecGroup()) {
          group.residues += (*it)->getSite();
          group.members.push_back(*it);
          it = work.erase(it);
        } else {
          ++it;
        }
      }
      if (sortSites) std::sort(group.residues.begin(), group.residues.end());
      group.fullName += group.residues;
    }
    group.fullName += ")";
    if (!visit(group)) return;
  }
}

}  // namespace

std::vector<umod_specificity_group> specificityGroups(const umod_mod_t& mod) {
  std::vector<umod_specificity_group> groups;
  walkGroups(mod, -1, false, true, [&](umod_specificity_group& group) {
    groups.push_back(std::move(group));
    return true;
  });
  return groups;
}

std::vector<std::string> umod_mod_t::listFullNames(int flags) const {
  std::vector<std::string> names;
  walkGroups(*this, flags, true, true, [&](const umod_specificity_group& group) {
    names.push_back(group.fullName);
    return true;
  });
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  return names;
}

int umod_mod_t::findSpecGroupByFullName(const std::string& fullName) const {
  int found = -1;
  walkGroups(*this, -1, false, false, [&](const umod_specificity_group& group) {
    if (group.fullName != fullName) return true;
    found = group.members.front()->getSpecGroup();
    return false;
  });
  return found;
}

}  // namespace vendrax
