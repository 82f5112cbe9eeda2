// A master's database for the tests of what the master takes of its nodes:
// entries by index, each with its accession and residues (a protein
// database: frame 0 only).
#pragma once

#include <map>
#include <string>
#include <utility>

#include "nph_tolvex/run/node_record_checks.h"

namespace vendrax::testing_support {

class fake_master_entries : public master_entries {
 public:
  fake_master_entries() = default;
  explicit fake_master_entries(std::map<std::int32_t, std::pair<std::string, std::string>> entries)
      : entries_(std::move(entries)) {}

  bool read(std::int32_t entry, int frame, bool, master_entry& out) override {
    const auto at = entries_.find(entry);
    if (frame != 0 || at == entries_.end()) return false;
    out.accession = at->second.first;
    out.residues = at->second.second;
    out.length = static_cast<std::int64_t>(out.residues.size());
    out.residuesKnown = true;
    ++reads;
    return true;
  }
  bool frameValid(int frame) const override { return frame == 0; }

  int reads = 0;

 private:
  std::map<std::int32_t, std::pair<std::string, std::string>> entries_;
};

}  // namespace vendrax::testing_support
