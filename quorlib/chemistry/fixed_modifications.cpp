// Fixed modifications applied to a masses file: the residue masses, their
// neutral-loss variants and the terminal deltas a search with these fixed
// modifications starts from.
#include <algorithm>
#include <vector>

#include "quorlib/chemistry/vx_masses_file.h"
#include "quorlib/chemistry/vx_modification.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "quorlib/config/config_message_numbers.h"

namespace vendrax {

// Works through the list in order, changing this object's masses in place and returning the
// modifications that were accepted. Only the modified_ flags are reset at the start. Residue
// deltas are added to the masses already held, while terminal deltas are assigned, so the call
// expects masses that carry no fixed modification yet.
vx_modification_list vx_masses_file::applyFixedModifications(const vx_modification_list& modifications,
                                                             vx_error_list* errors) {
  auto refuse = [&](int number, const char* title = nullptr) {
    errors_.addError(number, title);
    if (errors) errors->addError(number, title);
  };
  vx_modification_list applied;
  std::fill(std::begin(modified_), std::end(modified_), false);
  bool nterm = false, cterm = false;
  for (int m = 0; m < modifications.countModifications(); ++m) {
    const vx_modification* mod = modifications.getModificationByNumber(m);
    // A missing or untitled entry ends the loop, and what was applied before it stays; a conflict
    // or an unsupported kind skips just that entry.
    if (!mod || mod->getTitle().empty()) {
      refuse(CFG_MODS_MISSING);
      break;
    }
    std::vector<double> loss[2] = {mod->getNeutralLoss(0), mod->getNeutralLoss(1)};
    if (loss[0].size() > 1) {
      refuse(CFG_MODS_TERMINAL_ONLY_VARIABLE, mod->getTitle().c_str());
      continue;
    }
    auto firstLoss = [&](int t) { return loss[t].empty() ? 0.0 : loss[t][0]; };
    int type = mod->getModificationType();
    if (type == vx_modification::kResidues) {
      if (mod->countModifiedResidues() == 0) {
        refuse(CFG_MODS_MISSING);
        break;
      }
      bool conflict = false;
      // All letters are checked before any is changed, so a refused modification is never half
      // applied: with S already taken, one for S and T leaves T alone.
      for (int i = 0; i < kResidueCount; ++i) conflict = conflict || (modified_[i] && mod->isResidueModified('A' + i));
      if (conflict) {
        refuse(CFG_MODS_CONFLICT);
        continue;
      }
      for (int i = 0; i < kResidueCount; ++i) {
        if (!mod->isResidueModified(static_cast<char>('A' + i))) continue;
        modified_[i] = true;
        residueMono_[i] += mod->getDelta(0);
        residueAverage_[i] += mod->getDelta(1);
        // The loss variant moves by the delta less the first loss: delta 80 with loss 98 raises
        // the residue by 80 and changes its loss variant by -18.
        lossMono_[i] += mod->getDelta(0) - firstLoss(0);
        lossAverage_[i] += mod->getDelta(1) - firstLoss(1);
      }
    } else if (type == vx_modification::kNterm || type == vx_modification::kCterm) {
      bool& done = type == vx_modification::kNterm ? nterm : cterm;
      if (done) {
        refuse(CFG_MODS_CONFLICT);
        continue;
      }
      done = true;
      double* delta = type == vx_modification::kNterm ? ntermDelta_ : ctermDelta_;
      double* lost = type == vx_modification::kNterm ? ntermLoss_ : ctermLoss_;
      for (int t = 0; t < 2; ++t) {
        delta[t] = mod->getDelta(t);
        // Unlike residues, a terminus stores the loss itself, not the difference, and 0 when there
        // is none.
        lost[t] = firstLoss(t);
      }
    } else {
      refuse(CFG_MODS_TERMINAL_ONLY_VARIABLE, mod->getTitle().c_str());
      continue;
    }
    applied.addModification(mod);
  }
  return applied;
}

}  // namespace vendrax
