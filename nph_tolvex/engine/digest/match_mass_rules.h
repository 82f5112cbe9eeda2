// The mass rules a peptide match is found under: a terminal variant's
// groups, the peptide's sum, the query window it must fall in and the mass
// of its protein. The search applies them as it matches; a cluster master
// applies the same ones to the matches its nodes send.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vendrax {

class mass_component;
class modification;
class query;
struct search_params;

// One terminal variant of a mass component.
struct terminal_variant {
  int index = 0;
  const modification* record = nullptr;  // null: the plain groups
  std::int64_t ntermGroup = 0;           // the N-terminal group's mass
  std::int64_t ctermGroup = 0;           // and the C-terminal one's
  std::int64_t groups = 0;               // N- plus C-terminal group masses
  std::int64_t ntermLessLoss = 0;
  std::int64_t ctermLessLoss = 0;
  int variableCount = 0;  // variable modifications the variant itself counts as
  unsigned char ntermCode = 0;  // the variable modifications of its groups (0: none)
  unsigned char ctermCode = 0;
};

// The component's terminal variant of that index (0: the plain groups,
// which a component without terminal records has alone) for the mass type.
terminal_variant terminalVariantOf(const mass_component& component, int index, int massType);
// How many terminal variants the component forms.
int terminalVariantCount(const mass_component& component);

// The sum of a peptide before residue modifications: both terminal groups
// and the residues, less one fixed-point unit.
std::int64_t peptideSum(std::int64_t groups, std::string_view peptide,
                        const std::array<std::int64_t, 256>& residueMass);

// Whether a peptide mass lies in the query's window, or in the window
// moved down by one to isotopeErrors 13C spacings.
bool inQueryWindow(const query& q, std::int64_t mass, std::int64_t c13Difference, int isotopeErrors);
// Whether an error-tolerant tag query's mass less the peptide's is a
// modification delta the search allows.
bool leavesModificationDelta(const query& q, std::int64_t mass, const search_params& params);

// The plain mass of a protein in Da: its residues and both terminal groups
// under the component's masses of the mass type.
double plainProteinMass(const mass_component& masses, int massType, std::string_view residues);

}  // namespace vendrax
