// One instrument of the fragmentation rules file: its title, the fragment
// charge rules and ion series (numbers 1 to 25) the scoring may expect, and
// the mass window of internal fragments. The instrument's text lines are
// kept (default delimiter " ") so that the file is written back as it was.
#pragma once

#include <string>

#include "quorlib/config/vx_customproperty.h"
#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class vx_instrument_rules : public vx_customproperty {
 public:
  // Series numbers: 1 to 3 are the charge rules of fragments, 4 to 25 the
  // ion series.
  static constexpr int kFirstSeries = 1;
  static constexpr int kMinSeries = 4;
  static constexpr int kMaxSeries = 25;
  static constexpr double kDefaultMaxInternalMass = 700.0;

  vx_instrument_rules();
  vx_instrument_rules(const vx_instrument_rules&) = default;
  vx_instrument_rules& operator=(const vx_instrument_rules&) = default;
  ~vx_instrument_rules() override = default;
  void assignFrom(const vx_instrument_rules& other) { *this = other; }

  // No series, no title but the line "title:", internal masses 0 to 700.
  virtual void setDefaults();

  const std::string& getTitle() const { return title_; }
  // Also the line "title:<title>" (the first line when it is new).
  void setTitle(const std::string& title);

  // A number outside 1 to 25 is never used and cannot be set.
  bool isSeriesUsed(int number) const;
  // Used: the line named by the number reads "<n> # <series name>"; unused:
  // every line of that name goes.
  void setSeriesUsed(int number, bool used);
  bool isSinglyCharged() const { return isSeriesUsed(1); }
  bool isDoublyChargedIf2Plus() const { return isSeriesUsed(2); }
  bool isDoublyChargedIf3Plus() const { return isSeriesUsed(3); }
  void setSinglyCharged(bool used) { setSeriesUsed(1, used); }
  void setDoublyChargedIf2Plus(bool used) { setSeriesUsed(2, used); }
  void setDoublyChargedIf3Plus(bool used) { setSeriesUsed(3, used); }
  static int getMinSeries() { return kMinSeries; }
  static int getMaxSeries() { return kMaxSeries; }
  // "Invalid series" and "" for a number outside 1 to 25.
  static std::string getSeriesName(int number);
  static std::string getSeriesShortName(int number);

  double getMinInternalMass() const { return minInternalMass_; }
  double getMaxInternalMass() const { return maxInternalMass_; }
  // Also the line "minInternalMass <value>" ("%.1f").
  void setMinInternalMass(double mass);
  void setMaxInternalMass(double mass);

  // Clears the ion series 4 to 25 and every named line, then adds the title
  // line again; charge rules and masses stay.
  void clearIonSeries();

  // The checks of validate, without reporting or repairing.
  bool isValid() const;
  // Checks the instrument, reporting each finding as message 512; with fix,
  // repairs what can be repaired (series through their lines, masses only
  // as values). False when a finding is left unrepaired.
  bool validate(vx_error_list& errors, bool fix);

 private:
  std::string title_;
  bool series_[kMaxSeries + 1] = {};
  double minInternalMass_ = 0.0;
  double maxInternalMass_ = kDefaultMaxInternalMass;
};

}  // namespace vendrax
