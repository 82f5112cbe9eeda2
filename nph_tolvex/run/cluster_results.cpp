#include "nph_tolvex/run/cluster_results.h"

#include <algorithm>

#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/flat_buffer.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {

namespace {

constexpr search_thread_context::result_kind kKinds[] = {search_thread_context::kTarget, search_thread_context::kDecoy,
                                                         search_thread_context::kErrorTolerant};
// The largest tag record a node may announce.
constexpr std::int32_t kMaxTagRecordSize = 1 << 16;

// Appends little-endian fields to a growing block.
class block_writer {
 public:
  template <class T>
  void put(T value) {
    flat_writer out(grow(sizeof(T)));
    out.put(value);
  }
  // A record framed by its size: write fills the room given and returns the
  // bytes it wrote (0: the record could not be written).
  template <class Write>
  bool record(std::size_t room, Write write) {
    const std::size_t at = bytes_.size();
    put(std::uint32_t{0});
    const std::size_t written = write(grow(room));
    bytes_.resize(at + sizeof(std::uint32_t) + written);
    flat_writer size(std::span<unsigned char>(bytes_).subspan(at, sizeof(std::uint32_t)));
    size.put(static_cast<std::uint32_t>(written));
    return written > 0;
  }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::span<unsigned char> grow(std::size_t size) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    return std::span<unsigned char>(bytes_).subspan(at, size);
  }
  std::vector<unsigned char> bytes_;
};

// Reads a block written by block_writer; a reader that ran short stays failed.
class block_reader {
 public:
  explicit block_reader(std::span<const unsigned char> block) : in_(block) {}
  template <class T>
  T get() {
    return in_.get<T>();
  }
  // A count within [0, maximum]; fails the reader otherwise.
  std::int32_t count(std::int64_t maximum) {
    const auto value = in_.get<std::int32_t>();
    if (value < 0 || value > maximum) in_.fail();
    return ok() ? value : 0;
  }
  // The next framed record (empty and failed when it overruns the block).
  std::span<const unsigned char> record() {
    const auto size = in_.get<std::uint32_t>();
    const unsigned char* data = in_.bytes(size);
    return data ? std::span<const unsigned char>(data, size) : std::span<const unsigned char>();
  }
  void fail() { in_.fail(); }
  bool ok() const { return in_.ok(); }
  bool atEnd() const { return in_.ok() && in_.rest().empty(); }

 private:
  flat_reader in_;
};

struct block_layout {
  int longestPeptide = 0;
  std::int32_t accessionLength = 1;
  bool codonChanges = false;
};

peptide_match_layout matchLayout(const block_layout& b, const peptide_match& match) {
  peptide_match_layout layout;
  layout.longestPeptide = b.longestPeptide;
  layout.extraArrays = match.mods.hasExtraArrays();
  layout.tagRecordSize = match.tagRecord.size();
  layout.codonChanges = b.codonChanges;
  return layout;
}

std::size_t tagRecordSize(const protein_hit& hit) {
  std::size_t size = 0;
  for (const auto& record : hit.tagRecords) size = std::max(size, record.size());
  return size;
}

protein_hit_layout hitLayout(const block_layout& b, std::size_t tagSize) {
  protein_hit_layout layout;
  layout.longestPeptide = b.longestPeptide;
  layout.tagRecordSize = tagSize;
  layout.codonChanges = b.codonChanges;
  return layout;
}

// What the longest peptide and accession of the contexts' results need.
block_layout measure(std::span<search_thread_context* const> contexts, bool codonChanges) {
  block_layout b;
  b.codonChanges = codonChanges;
  std::size_t accession = 0, longest = 0;
  for (search_thread_context* context : contexts)
    for (auto kind : kKinds) {
      const result_set* set = context->resultSet(kind);
      if (set == nullptr) continue;
      for (int q = kFirstQueryIndex; q < set->peptides().queryCount(); ++q)
        for (const peptide_match& match : set->peptides().matches(q)) {
          longest = std::max(longest, match.sequence.size());
          for (const protein_ref& ref : match.proteins) accession = std::max(accession, ref.accession.size());
        }
      longest = std::max(longest, static_cast<std::size_t>(std::max(0, set->hits().longestPeptide())));
    }
  b.longestPeptide = static_cast<int>(longest);
  b.accessionLength = static_cast<std::int32_t>(accession + 1);
  return b;
}

void writeSet(block_writer& out, const block_layout& b, const result_set& set) {
  const int queries = set.queryCount();
  const int levels = std::clamp(set.settings().levels, 1, kReportLevels);
  out.put(static_cast<std::int32_t>(queries));
  out.put(static_cast<std::int32_t>(levels));
  for (int level = 0; level < levels; ++level)
    for (std::uint32_t bin : set.distribution(level)) out.put(bin);
  for (int q = kFirstQueryIndex; q <= queries; ++q) {
    out.put(set.compared(q));
    out.put(static_cast<std::uint8_t>(set.hasMatch(q)));
    out.put(static_cast<std::uint8_t>(set.peptides().matched(q)));
    for (double score : set.topScores()[static_cast<std::size_t>(q)].scores) out.put(score);
    const auto kept = set.peptides().matches(q);
    out.put(static_cast<std::int32_t>(kept.size()));
    for (const peptide_match& match : kept) {
      const peptide_match_layout layout = matchLayout(b, match);
      out.put(static_cast<std::uint8_t>(layout.extraArrays));
      out.put(static_cast<std::int32_t>(layout.tagRecordSize));
      out.record(peptideMatchFlatSize(layout),
                 [&](std::span<unsigned char> room) { return flattenPeptideMatch(match, layout, room); });
      const std::size_t refSize = protein_ref::flatSize(static_cast<std::size_t>(b.accessionLength));
      for (const protein_ref& ref : match.proteins)
        out.record(refSize, [&](std::span<unsigned char> room) {
          return flattenProteinRef(ref, static_cast<std::size_t>(b.accessionLength), room);
        });
    }
  }
  const hit_list& hits = set.hits();
  out.put(static_cast<std::int32_t>(hits.count()));
  for (int i = 0; i < hits.count(); ++i) {
    const std::size_t tagSize = tagRecordSize(hits.hit(i));
    const protein_hit_layout layout = hitLayout(b, tagSize);
    out.put(static_cast<std::int32_t>(tagSize));
    out.record(hits.hit(i).flatSize(layout),
               [&](std::span<unsigned char> room) { return hits.flattenHit(i, layout, room); });
  }
}

bool readSet(block_reader& in, const block_layout& b, result_set& set) {
  const int queries = set.queryCount();
  const int levels = std::clamp(set.settings().levels, 1, kReportLevels);
  if (in.count(queries) != queries || in.count(kReportLevels) != levels) return false;
  result_set::histogram bins{};
  for (int level = 0; level < levels; ++level) {
    for (std::uint32_t& bin : bins) bin = in.get<std::uint32_t>();
    set.restoreDistribution(level, bins);
  }
  std::vector<peptide_match> kept;
  for (int q = kFirstQueryIndex; q <= queries && in.ok(); ++q) {
    const auto compared = in.get<std::int64_t>();
    if (compared < 0) return false;
    set.restoreCompared(q, compared);
    if (in.get<std::uint8_t>() != 0) set.setHasMatch(q);
    const bool matched = in.get<std::uint8_t>() != 0;
    for (double& score : set.topScores()[static_cast<std::size_t>(q)].scores) score = in.get<double>();
    const int count = in.count(peptide_match_lists::kSlots);
    kept.assign(static_cast<std::size_t>(count), peptide_match{});
    for (peptide_match& match : kept) {
      peptide_match_layout layout;
      layout.longestPeptide = b.longestPeptide;
      layout.extraArrays = in.get<std::uint8_t>() != 0;
      layout.tagRecordSize = static_cast<std::size_t>(in.count(kMaxTagRecordSize));
      layout.codonChanges = b.codonChanges;
      const std::span<const unsigned char> flat = in.record();
      if (!in.ok() || unflattenPeptideMatch(match, layout, flat) != flat.size()) return false;
      for (protein_ref& ref : match.proteins) {
        const std::span<const unsigned char> record = in.record();
        if (!in.ok() || unflattenProteinRef(ref, static_cast<std::size_t>(b.accessionLength), record) != record.size())
          return false;
      }
    }
    if (!in.ok() || !set.peptides().restore(q, kept, matched)) return false;
  }
  hit_list& hits = set.hits();
  const int count = in.count(hits.capacity());
  for (int i = 0; i < count && in.ok(); ++i) {
    const protein_hit_layout layout = hitLayout(b, static_cast<std::size_t>(in.count(kMaxTagRecordSize)));
    const std::span<const unsigned char> flat = in.record();
    if (!in.ok() || flat.size() > hits.flatHitSize(layout) || hits.insertFlatHit(layout, flat) != flat.size())
      return false;
  }
  return in.ok();
}

}  // namespace

std::vector<unsigned char> flattenContextResults(std::span<search_thread_context* const> contexts, bool codonChanges) {
  const block_layout b = measure(contexts, codonChanges);
  block_writer out;
  out.put(static_cast<std::int32_t>(contexts.size()));
  out.put(static_cast<std::int32_t>(b.longestPeptide));
  out.put(b.accessionLength);
  for (search_thread_context* context : contexts)
    for (auto kind : kKinds) {
      const result_set* set = context->resultSet(kind);
      out.put(static_cast<std::uint8_t>(set != nullptr));
      if (set != nullptr) writeSet(out, b, *set);
    }
  return std::move(out.bytes());
}

bool unflattenContextResults(std::span<const unsigned char> block, std::span<search_thread_context* const> contexts,
                             bool codonChanges) {
  block_reader in(block);
  block_layout b;
  b.codonChanges = codonChanges;
  const auto count = static_cast<std::size_t>(in.count(static_cast<std::int64_t>(contexts.size())));
  b.longestPeptide = in.count(kMaxClusterPeptideLength);
  b.accessionLength = in.count(kMaxClusterAccessionLength);
  if (!in.ok() || count != contexts.size() || b.accessionLength < 1) return false;
  for (search_thread_context* context : contexts)
    for (auto kind : kKinds) {
      const bool present = in.get<std::uint8_t>() != 0;
      result_set* set = context->resultSet(kind);
      if (!in.ok() || present != (set != nullptr)) return false;
      if (set != nullptr && !readSet(in, b, *set)) return false;
    }
  return in.atEnd();
}

}  // namespace vendrax
