// The reach of the block's queries in the current entry of a context, for
// the enzyme-free scan of a translated entry's codon variants: the peptide
// masses that the windows of the queries not yet bounded in the entry can
// hold, with every precursor isotope error (an error-tolerant tag query
// takes any peptide mass of the block), and the scan's own work counted
// against the entry's work bound as work that serves every query.
#pragma once

#include <cstdint>

#include "nph_tolvex/engine/digest/frame_variant_scan.h"

namespace vendrax {

class mass_component;
class search_thread_context;

class query_window_reach : public variant_reach {
 public:
  query_window_reach(search_thread_context& context, const mass_component& component);

  const residue_ranges& ranges() const override { return ranges_; }
  bool open(std::int64_t& low, std::int64_t& high) override;
  void countScanWork(std::int64_t units) override;

 private:
  // The windows of the queries still open in the entry.
  void measure();

  search_thread_context& context_;
  const mass_component& component_;
  residue_ranges ranges_;
  std::int64_t bound_;
  int boundedSeen_ = -1;  // the entry's bounded queries when last measured
  bool anyOpen_ = false;
  std::int64_t low_ = 0;
  std::int64_t high_ = 0;
};

}  // namespace vendrax
