/*
 * Turns peptide matches, the records inside them and their protein references into flat bytes and
 * back, at sizes that the layout or accession length sets, so both sides must use the same values.
 * Each flatten writes its fields in the order in which its unflatten reads them, and the two must
 * change together. Failure in the shared writer or reader sticks, so the outer functions can test
 * it once at the end and return 0. They read into a local record and move it out only after the
 * checks, so a refused buffer leaves the caller's record unchanged.
 */
#include "nph_tolvex/engine/records/peptide_match.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nph_tolvex/engine/records/flat_buffer.h"

namespace vendrax {

void ion_match_summary::flatten(flat_writer& out) const {
  out.put(matchedIons);
  out.put(ntermPeaks);
  out.put(ctermPeaks);
  out.put(allPeaks);
  // Two zero bytes fill up the 16-bit counts: 4 + 3 * 2 + 2 puts the first mask at offset 12. The
  // reader skips the same two.
  out.put(std::int16_t{0});
  out.put(chosenMask);
  out.put(significantMask);
  out.put(matchedIntensity);
}

void ion_match_summary::unflatten(flat_reader& in) {
  matchedIons = in.get<std::int32_t>();
  ntermPeaks = in.get<std::int16_t>();
  ctermPeaks = in.get<std::int16_t>();
  allPeaks = in.get<std::int16_t>();
  in.skip(2);
  chosenMask = in.get<std::uint64_t>();
  significantMask = in.get<std::uint64_t>();
  matchedIntensity = in.get<double>();
}

void substitution_block::flatten(flat_writer& out) const {
  out.put(count);
  for (auto p : positions) out.put(p);
  out.putBytes(replaced.data(), replaced.size(), replaced.size());
  out.putBytes(putIn.data(), putIn.size(), putIn.size());
}

void substitution_block::unflatten(flat_reader& in) {
  count = in.get<std::int16_t>();
  // Once the reader has failed, get gives 0, so the remaining positions and residues become 0; the
  // caller learns of the failure from ok().
  for (auto& p : positions) p = in.get<std::int16_t>();
  for (auto& r : replaced) r = in.get<char>();
  for (auto& r : putIn) r = in.get<char>();
}

void codon_change::flatten(flat_writer& out, int m) const {
  const std::size_t slot = slotSize(m);
  // Each text must be shorter than its slot, so that at least one 0 byte follows it as the end
  // mark: a slot of 10 takes 9 characters and refuses 10. The test precedes the first put, so a
  // refused change writes nothing.
  if (codons.size() >= slot || nucleotides.size() >= slot) {
    out.fail();
    return;
  }
  out.put(kind);
  // The low half goes first, then the high half, which gives the same bytes as one little-endian
  // 64-bit value. Going through unsigned keeps the bits of a negative change: -1 becomes two words
  // of 0xFFFFFFFF.
  out.put(static_cast<std::uint32_t>(static_cast<std::uint64_t>(massChange)));
  out.put(static_cast<std::uint32_t>(static_cast<std::uint64_t>(massChange) >> 32));
  out.putBytes(codons.data(), codons.size(), slot);
  out.putBytes(nucleotides.data(), nucleotides.size(), slot);
}

void codon_change::unflatten(flat_reader& in, int m) {
  const std::size_t slot = slotSize(m);
  kind = in.get<std::int32_t>();
  const std::uint64_t low = in.get<std::uint32_t>();
  const std::uint64_t high = in.get<std::uint32_t>();
  massChange = static_cast<std::int64_t>(high << 32 | low);
  for (std::string* text : {&codons, &nucleotides}) {
    const auto* bytes = reinterpret_cast<const char*>(in.bytes(slot));
    // strnlen stops at the slot's end, so a slot without a 0 byte cannot lead to a read beyond it.
    // On a short buffer the text keeps its former value.
    if (bytes) text->assign(bytes, strnlen(bytes, slot));
  }
}

// An empty record is asked for its size, so the result depends on m and the extra arrays only and
// is the same for every match of a layout.
std::size_t modStringsFlatSize(int m, bool extraArrays) {
  mod_position_strings probe;
  probe.init(0, extraArrays);
  return probe.flatSize(m);
}

bool flattenModStrings(const mod_position_strings& mods, int m, bool extraArrays, flat_writer& out) {
  const std::size_t size = modStringsFlatSize(m, extraArrays);
  // The size was worked out for the layout's choice of arrays, so a record that differs from it is
  // refused.
  if (mods.hasExtraArrays() != extraArrays) {
    out.fail();
    return false;
  }
  const auto area = out.rest();
  if (area.size() < size) {
    out.fail();
    return false;
  }
  // The area is cleared first, so that bytes mods.flatten does not write go out as 0 and not as
  // old buffer contents.
  std::memset(area.data(), 0, size);
  mods.flatten(area.first(size), m);
  // mods.flatten wrote straight into the area, unseen by the writer, so its position has to be
  // moved on here.
  out.skip(size);
  return out.ok();
}

bool unflattenModStrings(mod_position_strings& mods, int n, int m, bool extraArrays, flat_reader& in) {
  const std::size_t size = modStringsFlatSize(m, extraArrays);
  const auto area = in.rest();
  if (area.size() < size) {
    in.fail();
    return false;
  }
  // init has to come first, as it sets the record up for n residues and the chosen arrays before
  // the bytes are read in.
  mods.init(n, extraArrays);
  mods.unflatten(area.first(size), m);
  in.skip(size);
  return in.ok();
}

void unflattenTagRecord(std::vector<unsigned char>& record, std::size_t size, flat_reader& in) {
  record.clear();
  const unsigned char* bytes = in.bytes(size);
  // An absent tag record is written as a slot full of zeros, so an all-zero slot is read back as
  // an empty record. Otherwise the whole slot is kept, including the padding of a shorter record.
  if (bytes != nullptr && std::any_of(bytes, bytes + size, [](unsigned char b) { return b != 0; }))
    record.assign(bytes, bytes + size);
}

std::size_t peptideMatchFlatSize(const peptide_match_layout& layout) {
  // The extra 1 is for the sequence's ending 0: a longest peptide of 30 takes a 31-byte slot. A
  // fixed field added to flattenPeptideMatch must also be counted in kFixedFlatSize, since both
  // directions test the buffer against this sum before they start.
  return static_cast<std::size_t>(layout.longestPeptide) + 1 + modStringsFlatSize(layout.longestPeptide, layout.extraArrays) +
         peptide_match::kFixedFlatSize + layout.tagRecordSize +
         (layout.codonChanges ? codon_change::flatSize(layout.longestPeptide) : 0);
}

std::size_t flattenPeptideMatch(const peptide_match& match, const peptide_match_layout& layout,
                                std::span<unsigned char> buffer) {
  // The negative test must come first, because the size calculation converts the length to an
  // unsigned type.
  if (layout.longestPeptide < 0 || buffer.size() < peptideMatchFlatSize(layout)) return 0;
  flat_writer out(buffer);
  out.put(match.missedCleavages);
  out.put(static_cast<std::uint32_t>(static_cast<std::uint64_t>(match.mass)));
  out.put(static_cast<std::uint32_t>(static_cast<std::uint64_t>(match.mass) >> 32));
  out.put(match.peptideStart);
  out.put(match.entryIndex);
  out.put(match.matchedIons);
  const std::size_t slot = static_cast<std::size_t>(layout.longestPeptide) + 1;
  out.putBytes(match.sequence.c_str(), match.sequence.size() + 1, slot);
  // Both counts share one word, the N-terminal one in the low half: 3 and 5 give 0x00050003. The
  // step through uint16_t stops a negative low count from spreading its sign bits into the other
  // half.
  out.put(static_cast<std::uint32_t>(static_cast<std::uint16_t>(match.ntermPeaks)) |
          static_cast<std::uint32_t>(static_cast<std::uint16_t>(match.ctermPeaks)) << 16);
  out.put(static_cast<std::int32_t>(match.allPeaks));
  flattenModStrings(match.mods, layout.longestPeptide, layout.extraArrays, out);
  match.substitutions.flatten(out);
  out.put(match.score);
  // Only the number of proteins is stored here; the references have a flat form of their own in
  // flattenProteinRef.
  out.put(static_cast<std::int32_t>(match.proteins.size()));
  out.put(static_cast<std::int32_t>(match.merged));
  out.put(static_cast<std::uint32_t>(match.chosenMask));
  out.put(static_cast<std::uint32_t>(match.chosenMask >> 32));
  out.put(static_cast<std::uint32_t>(match.significantMask));
  out.put(static_cast<std::uint32_t>(match.significantMask >> 32));
  out.put(match.quantComponent);
  if (layout.tagRecordSize) out.putBytes(match.tagRecord.data(), match.tagRecord.size(), layout.tagRecordSize);
  if (layout.codonChanges) match.codon.flatten(out, layout.longestPeptide);
  return out.ok() ? out.used() : 0;
}

std::size_t unflattenPeptideMatch(peptide_match& match, const peptide_match_layout& layout,
                                  std::span<const unsigned char> buffer, const entry_bounds& entries) {
  if (layout.longestPeptide < 0 || buffer.size() < peptideMatchFlatSize(layout)) return 0;
  flat_reader in(buffer);
  peptide_match m;
  m.missedCleavages = in.get<std::int32_t>();
  const std::uint64_t low = in.get<std::uint32_t>();
  const std::uint64_t high = in.get<std::uint32_t>();
  m.mass = static_cast<std::int64_t>(high << 32 | low);
  m.peptideStart = in.get<std::int32_t>();
  m.entryIndex = in.get<std::int32_t>();
  m.matchedIons = in.get<std::int32_t>();
  const std::size_t slot = static_cast<std::size_t>(layout.longestPeptide) + 1;
  const auto* text = reinterpret_cast<const char*>(in.bytes(slot));
  if (!text) return 0;
  m.sequence.assign(text, strnlen(text, slot));
  const auto pair = in.get<std::uint32_t>();
  m.ntermPeaks = static_cast<std::int16_t>(pair & 0xFFFF);
  m.ctermPeaks = static_cast<std::int16_t>(pair >> 16);
  m.allPeaks = static_cast<std::int16_t>(in.get<std::int32_t>());
  // The sequence must already have been read, since its length sizes the modification strings.
  unflattenModStrings(m.mods, static_cast<int>(m.sequence.size()), layout.longestPeptide, layout.extraArrays, in);
  m.substitutions.unflatten(in);
  m.score = in.get<double>();
  const auto proteins = in.get<std::int32_t>();
  m.merged = in.get<std::int32_t>() != 0;
  m.chosenMask = in.get<std::uint32_t>();
  m.chosenMask |= static_cast<std::uint64_t>(in.get<std::uint32_t>()) << 32;
  m.significantMask = in.get<std::uint32_t>();
  m.significantMask |= static_cast<std::uint64_t>(in.get<std::uint32_t>()) << 32;
  m.quantComponent = in.get<std::int32_t>();
  if (layout.tagRecordSize) unflattenTagRecord(m.tagRecord, layout.tagRecordSize, in);
  if (layout.codonChanges) m.codon.unflatten(in, layout.longestPeptide);
  // The protein count is checked before it sizes a vector. A score that is not finite is refused
  // as well, since NaN compares false with every number and would upset any ordering by score.
  if (!in.ok() || proteins < 0 || proteins > peptide_match::kMaxProteins || !entries.holds(m.entryIndex) ||
      !std::isfinite(m.score))
    return 0;
  m.proteins.resize(static_cast<std::size_t>(proteins));
  match = std::move(m);
  return in.used();
}

std::size_t flattenProteinRef(const protein_ref& ref, std::size_t accessionLength, std::span<unsigned char> buffer) {
  flat_writer out(buffer);
  std::uint64_t mass;
  // The eight bytes of the mass are copied as they stand, so the value comes back bit for bit.
  std::memcpy(&mass, &ref.mass, sizeof mass);
  out.put(ref.entry);
  out.put(ref.frame);
  out.put(ref.decoy);
  out.put(static_cast<std::uint32_t>(mass));
  out.put(static_cast<std::uint32_t>(mass >> 32));
  out.put(ref.start);
  out.put(ref.end);
  out.put(ref.count);
  out.putBytes(ref.accession.data(), ref.accession.size(), accessionLength);
  out.put(ref.before);
  out.put(ref.after);
  return out.ok() ? out.used() : 0;
}

std::size_t unflattenProteinRef(protein_ref& ref, std::size_t accessionLength, std::span<const unsigned char> buffer,
                                const entry_bounds& entries) {
  if (buffer.size() < protein_ref::flatSize(accessionLength)) return 0;
  flat_reader in(buffer);
  protein_ref r;
  r.entry = in.get<std::int32_t>();
  r.frame = in.get<std::int32_t>();
  r.decoy = in.get<std::int32_t>();
  std::uint64_t mass = in.get<std::uint32_t>();
  mass |= static_cast<std::uint64_t>(in.get<std::uint32_t>()) << 32;
  std::memcpy(&r.mass, &mass, sizeof mass);
  r.start = in.get<std::int32_t>();
  r.end = in.get<std::int32_t>();
  r.count = in.get<std::int64_t>();
  const auto* text = reinterpret_cast<const char*>(in.bytes(accessionLength));
  // An accession may fill its slot with no ending 0: with a length of 8, eight characters come
  // back whole, and shorter ones end at the first padding byte.
  if (text) r.accession.assign(text, strnlen(text, accessionLength));
  r.before = in.get<char>();
  r.after = in.get<char>();
  if (!in.ok() || !entries.holds(r.entry)) return 0;
  ref = std::move(r);
  return in.used();
}

}  // namespace vendrax
