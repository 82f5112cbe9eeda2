// What the tests of the master's and the node's sides of a cluster exchange
// share: the queries of their block, the lines and blocks they write on a
// socket, and a thread context of the master's for a block of kQueries
// queries (its mass component has no modifications).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/cluster/m_socket.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/model/mass_component.h"
#include "tests/nph_tolvex/run/fake_match_rules.h"

namespace vendrax::cluster_exchange {

inline constexpr int kQueries = 2;

inline void send(m_socket& s, const std::string& text) { socketWriteString(s, text.c_str()); }
inline void sendBlock(m_socket& s, const std::vector<unsigned char>& bytes) {
  std::string problem;
  socketWriteLargeBlock(s, bytes.data(), static_cast<int>(bytes.size()), problem);
}
inline std::string greeting(const std::string& numbers) { return std::string(kNodeGreeting) + " " + numbers; }

// A block whose PMF proteins are kept and whose peptides are of at most
// kLongestPeptide residues; tags: its queries have tags (its records carry
// tag records).
inline constexpr int kLongestPeptide = 20;
inline const block_plan& plan(bool tags) {
  static const auto planWith = [](bool withTags) {
    block_plan p;
    p.maxLength = kLongestPeptide;
    p.keepProteins = true;
    p.rankLimit = 5;
    p.tagRecords = withTags;
    return p;
  };
  static const block_plan plain = planWith(false), tagged = planWith(true);
  return tags ? tagged : plain;
}

inline result_set_settings settings(bool tags = false) {
  result_set_settings r;
  r.plan = &plan(tags);
  r.queryCount = kQueries;
  return r;
}

inline std::unique_ptr<search_thread_context> context(bool tags = false) {
  static const search_block_data block{.plan = &plan(false)};
  // A component of real residue masses: the master sums a match's mass
  // with the component of the context it arrives in.
  static testing_support::fake_match_rules search;
  context_setup setup;
  setup.block = &block;
  setup.massComponent = &search.masses;
  setup.openIterator = false;
  setup.clusterMaster = true;
  setup.results = settings(tags);
  auto c = std::make_unique<search_thread_context>();
  c->setup(setup);
  return c;
}

}  // namespace vendrax::cluster_exchange
