// The Options section of the main configuration file: program-wide settings
// (log and control files, search limits, report choices, mail and proxy
// settings). One typed value per key with its built-in default, a getter and a
// setter per key, and the section's lines kept in order so that comments and
// unknown keys are written back in place.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

// How the sequence-fetch program finds the accession in a BLAST-format title:
// by a regular expression, or by the field between two texts.
class vx_blastaccession {
 public:
  static constexpr int kFirstTextSize = 255;
  static constexpr int kSecondTextSize = 256;

  vx_blastaccession();
  vx_blastaccession(const vx_blastaccession&) = default;
  vx_blastaccession& operator=(const vx_blastaccession&) = default;
  virtual ~vx_blastaccession() = default;

  bool isUseRegex() const { return useRegex_; }
  void setUseRegex(bool flag) { useRegex_ = flag; }
  int getNumber() const { return number_; }
  void setNumber(int n) { number_ = n; }
  // The texts' storage (zero-terminated, at most size - 1 characters).
  char* getFirstText() { return firstText_; }
  const char* getFirstText() const { return firstText_; }
  char* getSecondText() { return secondText_; }
  const char* getSecondText() const { return secondText_; }
  // Copies a text into its field, cut to fit.
  void setFirstText(const std::string& text);
  void setSecondText(const std::string& text);

 private:
  bool useRegex_ = false;
  int number_ = 3;
  char firstText_[kFirstTextSize];
  char secondText_[kSecondTextSize];
};

// The scalar keys: type, key as written in the file, and the name that follows
// "get"/"set" in the accessors (the key with its first letter upper-cased).
#define VX_OPTION_SCALARS(X)                                      \
  X(bool, SaveLastQueryAsc, SaveLastQueryAsc)                     \
  X(bool, SaveEveryLastQueryAsc, SaveEveryLastQueryAsc)           \
  X(std::string, LastQueryAscFile, LastQueryAscFile)              \
  X(std::string, ErrorLogFile, ErrorLogFile)                      \
  X(std::string, SearchLogFile, SearchLogFile)                    \
  X(std::string, MonitorLogFile, MonitorLogFile)                  \
  X(std::string, InterFileBasePath, InterFileBasePath)            \
  X(std::string, InterFileRelPath, InterFileRelPath)              \
  X(std::string, TolvexCmdLine, TolvexCmdLine)                    \
  X(std::string, TestDirectory, TestDirectory)                    \
  X(std::string, TolvexControlFile, TolvexControlFile)            \
  X(std::string, TolvexNodeControlFile, TolvexNodeControlFile)    \
  X(std::string, TolvexJobIdFile, TolvexJobIdFile)                \
  X(std::string, GetSeqJobIdFile, GetSeqJobIdFile)                \
  X(int, UniqueJobStartNumber, UniqueJobStartNumber)              \
  X(std::string, ResultsPerlScript, ResultsPerlScript)            \
  X(std::string, NoResultsScript, NoResultsScript)                \
  X(std::string, ResultsFullURL, ResultsFullURL)                  \
  X(std::string, LogoImageFile, LogoImageFile)                    \
  X(int, MassDecimalPlaces, MassDecimalPlaces)                    \
  X(int, IonsDecimalPlaces, IonsDecimalPlaces)                    \
  X(int, IntensitySigFigs, IntensitySigFigs)                      \
  X(bool, EmailUsersEnabled, EmailUsersEnabled)                   \
  X(bool, EmailErrorsEnabled, EmailErrorsEnabled)                 \
  X(int, MailTransport, MailTransport)                            \
  X(std::string, EmailService, EmailService)                      \
  X(std::string, EmailPassword, EmailPassword)                    \
  X(std::string, EmailProfile, EmailProfile)                      \
  X(std::string, sendmailPath, SendmailPath)                      \
  X(std::string, EmailFromUser, EmailFromUser)                    \
  X(std::string, EmailFromTextName, EmailFromTextName)            \
  X(int, EmailTimeOutPeriod, EmailTimeOutPeriod)                  \
  X(int, MonitorEmailCheckFreq, MonitorEmailCheckFreq)            \
  X(std::string, MailTempFile, MailTempFile)                      \
  X(std::string, ErrMessageEmailTo, ErrMessageEmailTo)            \
  X(int, MonitorTestTimeout, MonitorTestTimeout)                  \
  X(std::string, NTMonitorGroup, NTMonitorGroup)                  \
  X(std::string, NTIUserGroup, NTIUserGroup)                      \
  X(int, UnixWebUserGroup, UnixWebUserGroup)                      \
  X(bool, ForkForUnixApache, ForkForUnixApache)                   \
  X(int, SeparateLockMem, SeparateLockMem)                        \
  X(std::string, FormVersion, FormVersion)                        \
  X(int, MaxSequenceLen, MaxSequenceLen)                          \
  X(int, MaxConcurrentSearches, MaxConcurrentSearches)            \
  X(int, MaxSearchesPerUser, MaxSearchesPerUser)                  \
  X(double, CentroidWidth, CentroidWidth)                         \
  X(int, MaxDescriptionLen, MaxDescriptionLen)                    \
  X(int, MaxNumPeptides, MaxNumPeptides)                          \
  X(std::int64_t, Vmemory, Vmemory)                               \
  X(std::string, proxy_server, ProxyServer)                       \
  X(std::string, proxy_username, ProxyUsername)                   \
  X(std::string, proxy_password, ProxyPassword)                   \
  X(int, MaxVarMods, MaxVarMods)                                  \
  X(int, MaxEtVarMods, MaxEtVarMods)                              \
  X(int, ErrTolMaxAccessions, ErrTolMaxAccessions)                \
  X(int, MinPepLenInPepSummary, MinPepLenInPepSummary)            \
  X(int, MaxPepNumVarMods, MaxPepNumVarMods)                      \
  X(int, MaxQueries, MaxQueries)                                  \
  X(bool, RequireBoldRed, RequireBoldRed)                         \
  X(double, SigThreshold, SigThreshold)                           \
  X(double, IgnoreIonsScoreBelow, IgnoreIonsScoreBelow)           \
  X(std::string, MonitorPidFile, MonitorPidFile)                  \
  X(bool, StoreModPermutations, StoreModPermutations)             \
  X(int, ProteinsInResultsFile, ProteinsInResultsFile)            \
  X(std::string, TolvexMessage, TolvexMessage)                    \
  X(int, SplitNumberOfQueries, SplitNumberOfQueries)              \
  X(int, SplitDataFileSize, SplitDataFileSize)                    \
  X(bool, MoveOldDbToOldDir, MoveOldDbToOldDir)                   \
  X(bool, RemoveOldIndexFiles, RemoveOldIndexFiles)               \
  X(int, FeatureTableLength, FeatureTableLength)                  \
  X(double, FeatureTableMinScore, FeatureTableMinScore)           \
  X(std::string, ICATLight, ICATLight)                            \
  X(std::string, ICATHeavy, ICATHeavy)                            \
  X(std::string, ICATFilter, ICATFilter)                          \
  X(std::string, ICATQuantitationMethod, ICATQuantitationMethod)  \
  X(int, Mudpit, Mudpit)                                          \
  X(bool, AutoSelectCharge, AutoSelectCharge)                     \
  X(std::string, TaxBrowserURL, TaxBrowserURL)                    \
  X(int, MinPepLenInSearch, MinPepLenInSearch)                    \
  X(bool, IteratePMFIntensities, IteratePMFIntensities)           \
  X(std::string, ResultsFileFormatVersion, ResultsFileFormatVersion) \
  X(std::string, SortUnassigned, SortUnassigned)                  \
  X(int, SelectSwitch, SelectSwitch)                              \
  X(double, MudpitSwitch, MudpitSwitch)                           \
  X(int, MinPeakIteration, MinPeakIteration)                      \
  X(bool, EncryptURL, EncryptURL)

class vx_tolvexoptions : public vx_sectionproperty {
 public:
  // One entry per scalar key, in the order of VX_OPTION_SCALARS.
  enum option_key {
#define VX_OPTION_ENUM(type, key, name) opt_##key,
    VX_OPTION_SCALARS(VX_OPTION_ENUM)
#undef VX_OPTION_ENUM
        kScalarCount
  };
  using option_value = std::variant<bool, int, std::int64_t, double, std::string>;

  static constexpr int kReviewColumns = 15;

  vx_tolvexoptions();
  vx_tolvexoptions(const vx_tolvexoptions&) = default;
  vx_tolvexoptions& operator=(const vx_tolvexoptions&) = default;
  ~vx_tolvexoptions() override = default;

  // Removes every stored line, default delimiter " ", section absent, every
  // value back to its built-in default.
  void setDefaults() override;

  // getX returns the value (texts as a copy); setX stores it and sets the
  // key's stored line (flags "1"/"0", numbers "%d", reals "%.7f").
#define VX_OPTION_ACCESSORS(type, key, name)                              \
  type get##name() const { return std::get<type>(values_[opt_##key]); } \
  void set##name(const type& value) { setScalar(opt_##key, option_value(value)); }
  VX_OPTION_SCALARS(VX_OPTION_ACCESSORS)
#undef VX_OPTION_ACCESSORS

  // ShowSubsets: a fraction from 0 to 1.
  double getShowSubsets() const { return showSubsets_; }
  bool isShowSubsets() const { return showSubsets_ > 0; }
  // Ignores a value below 0 or above 1.
  void setShowSubsets(double value);
  void setShowSubsets(bool flag);

  // UnixDirPerm: octal permission bits, and whether the file gave the key.
  int getUnixDirPerm() const { return unixDirPerm_; }
  bool isUnixDirPermDefined() const { return unixDirPermDefined_; }
  void setUnixDirPerm(int mode);

  // PrecursorCutOut: -1 and -1 switch the cut-out off.
  double getPrecursorCutOutLower() const { return precursorCutOutLower_; }
  double getPrecursorCutOutUpper() const { return precursorCutOutUpper_; }
  void setPrecursorCutOutLower(double value);
  void setPrecursorCutOutUpper(double value);

  // ReviewColWidths: width i for 0 to 14, 0 otherwise.
  int getReviewColWidth(int i) const;
  void setReviewColWidth(int i, int width);

  // ReportNumberChoices: -1 stands for "Auto".
  int countReportNumberChoices() const { return static_cast<int>(reportNumberChoices_.size()); }
  int getReportNumberChoice(int i) const { return reportNumberChoices_[i]; }
  void addReportNumberChoice(int n);
  void clearReportNumberChoices();

  // IgnoreDupeAccessions.
  int countIgnoreDupeAccessions() const { return static_cast<int>(ignoreDupeAccessions_.size()); }
  std::string getIgnoreDupeAccession(int i) const;
  void addIgnoreDupeAccession(const std::string& text);
  void clearIgnoreDupeAccessions();
  bool isIgnoreDupeAccession(const std::string& text) const;

  // GetSeqBlastAccession: the setter leaves the stored line unchanged.
  vx_blastaccession getGetSeqBlastAccession() const { return getSeqBlastAccession_; }
  void setGetSeqBlastAccession(const vx_blastaccession& value) { getSeqBlastAccession_ = value; }

  // Reads one line of the section (already stored by the caller, trailing
  // blanks removed) into the value of the key it begins with (compared case
  // sensitively). Corrections change the value only; problems are recorded as
  // warnings in errors, with fileName as the configuration file's name. A
  // text longer than the search program's field for it is refused. The mail
  // and proxy passwords never appear in a message. A line of no key is
  // ignored.
  void readLine(const char* line, vx_error_list* errors, const std::string& fileName);

  // The line as a message may show it: the value of a mail or proxy password
  // line is replaced by asterisks; any other line comes back unchanged.
  static std::string hideSecretValue(const std::string& line);

 private:
  struct line_reader;
  void readScalar(const line_reader& reader, option_key key);
  static std::string readQuoted(const char* text);
  void readPrecursorCutOut(const line_reader& reader);
  void readReviewColWidths(const line_reader& reader);
  void readReportNumberChoices(const line_reader& reader);
  void readGetSeqBlastAccession(const line_reader& reader);
  void setScalar(option_key key, const option_value& value);
  void writePrecursorCutOutLine();
  void writeReviewColWidthsLine();
  void writeReportNumberChoicesLine();
  void writeIgnoreDupeAccessionsLine();

  option_value values_[kScalarCount];
  double showSubsets_ = 0.0;
  int unixDirPerm_ = 0777;
  bool unixDirPermDefined_ = false;
  double precursorCutOutLower_ = -1.0;
  double precursorCutOutUpper_ = -1.0;
  int reviewColWidths_[kReviewColumns] = {};
  std::vector<int> reportNumberChoices_;
  std::vector<std::string> ignoreDupeAccessions_;
  vx_blastaccession getSeqBlastAccession_;
};

}  // namespace vendrax
