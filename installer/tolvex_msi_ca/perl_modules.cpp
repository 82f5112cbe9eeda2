// Shapes the installer's own file operations for this installation with
// temporary table rows: the Perl modules built for the interpreter found are
// copied under their generic names, and the previous release of the shipped
// SwissProt database is retired.
#include <fnmatch.h>

#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/tolvex_msi_ca/replaced_file.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/session.h"

namespace tolvex_ca {

namespace {

// DuplicateFile rows (FileKey|Component_|File_|DestName) by interpreter.
struct PerlBuild {
  // Only a true is64 matches a 64-bit interpreter, and version is written as 5006 for Perl 5.6 and
  // 5008 for Perl 5.8.
  bool is64;
  int version;
  std::initializer_list<const char16_t*> rows;
};
// Every DestName is the generic name with the build's tag dropped, so quorlib58_64.dll and
// quorlib56.dll both end up as quorlib.dll and only one build may be scheduled per installation.
// There is no 64-bit 5006 entry, and bgd.dll is copied only for 64-bit 5008.
const PerlBuild kPerlBuilds[] = {
    {true, 5008,
     {u"quorlib.dll_dup|quorlib58_64.dll|quorlib58_64.dll|quorlib.dll", u"bgd.dll_dup|bgd58_64.dll|bgd58_64.dll|bgd.dll",
      u"GD.dll_dup|GD58_64.dll|GD58_64.dll|GD.dll"}},
    {false, 5006,
     {u"quorlib.dll_dup|quorlib56.dll|quorlib56.dll|quorlib.dll", u"GD.dll_dup|GD56.dll|GD56.dll|GD.dll"}},
    {false, 5008,
     {u"quorlib.dll_dup|quorlib58.dll|quorlib58.dll|quorlib.dll", u"GD.dll_dup|GD58.dll|GD58.dll|GD.dll"}},
};

// The two folder names serve as DirProperty, SourceFolder and DestFolder values in the rows, and
// kCurrentFolder is also the property from which the real path is read, so they must match the
// names the package uses.
constexpr char16_t kCurrentFolder[] = u"current_8";
constexpr char16_t kOldFolder[] = u"old_8";
constexpr int kInstallModeOnInstall = 1;
constexpr int kMoveNotCopy = 1;

// The shell's wildcard match: '*' and '?', case ignored, several specs
// separated by ';'.
bool MatchesSpec(const std::u16string& name, const std::u16string& specs) {
  // Empty specs are skipped, so a stray ';' or an empty list matches nothing. FNM_PERIOD is not
  // passed, so '*' also takes names that start with a dot.
  std::vector<std::u16string> list;
  msiu::SplitFields(specs, list, u';');
  for (const std::u16string& spec : list)
    if (!spec.empty() && ::fnmatch(Narrow(spec).c_str(), Narrow(name).c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

// The row is logged before it is inserted, so a rejected insert still leaves its contents in the
// log.
void InsertRow(msiu::ViewHandle& view, msiu::DBRecord& record, const char16_t* table) {
  msiu::LogF(msiu::kLogInfo, u"Adding row to the %s table: %s", table, msiu::DescribeRecord(record));
  msiu::ModifyView(*view, installer_model::kModifyInsertTemporary, record);
}

}  // namespace

// Picks the one build that fits both the version and the bitness of the interpreter, then inserts
// its rows. A pair without an entry, such as 64-bit 5006, fails the action here instead of leaving
// the product without its modules.
unsigned SchedDuplicatePerlMods(Handle handle) {
  return msiu::RunCustomAction(*handle, u"SchedDuplicatePerlMods", false, [] {
    const int version = msiu::GetIntProperty(u"PerlVersion", true);
    const bool is64 = msiu::IsPropertySet(u"PerlExeIs64Bit");
    const PerlBuild* build = nullptr;
    for (const PerlBuild& candidate : kPerlBuilds)
      if (candidate.is64 == is64 && candidate.version == version) build = &candidate;
    if (build == nullptr) msiu::ThrowError(PAL::kE_INVALIDARG, u"Unexpected Perl version: %d", version);
    msiu::ViewHandle view;
    msiu::OpenExecuteView(u"SELECT * FROM `DuplicateFile`", view);
    for (const char16_t* row : build->rows) {
      std::vector<std::u16string> values;
      msiu::SplitFields(row, values, u'|');
      msiu::DBRecord record(6);
      // Field 0 of an installer record is not a column, so the values start at field 1. The four
      // values fill FileKey to DestName, and the fifth column, DestFolder, stays null, which makes
      // the installer put the copy beside its source file.
      record.Skip(1);
      for (const std::u16string& value : values) record << value;
      msiu::LogF(msiu::kLogInfo, u"Adding row to the DuplicateFile table: %s", std::u16string(row));
      msiu::ModifyView(*view, installer_model::kModifyInsertTemporary, record);
    }
  });
}

// Sorts each file of the current folder into one of three fates: deleted, moved to the old folder,
// or left alone. Nothing is touched here; the rows only tell the installer's standard actions what
// to do when they run.
unsigned SchedSeqDBSwapOut(Handle handle) {
  return msiu::RunCustomAction(*handle, u"SchedSeqDBSwapOut", false, [] {
    const std::u16string component = msiu::GetProperty(u"SwissProtDBFastaCompKey", true);
    const std::u16string glob = msiu::GetProperty(u"SwissProtDBFastaGlob", true);
    const std::u16string current = msiu::GetProperty(kCurrentFolder, true);
    msiu::ViewHandle removeView, moveView;
    msiu::OpenExecuteView(u"SELECT * FROM `RemoveFile`", removeView);
    msiu::OpenExecuteView(u"SELECT * FROM `MoveFile`", moveView);
    // On a first installation there is no current folder, so there is nothing to retire and no row
    // is added.
    if (!PathExists(current)) return;
    std::vector<std::u16string> names;
    msiu::FindFiles(current, names, 0);
    int ordinal = 1;
    bool moved = false;
    for (const std::u16string& name : names) {
      // The number goes up for every file, even one that gets no row, so keys stay unique within
      // each table but may have gaps.
      const std::u16string key = u"SchedSeqDBSwapOut__current" + Wide(std::to_string(ordinal++));
      // These files are deleted and not kept with the old release: sp.a00 and sp.stats both match.
      // The test comes before the glob test, so such a file goes even if the glob would cover it.
      if (MatchesSpec(name, u"*.?00") || MatchesSpec(name, u"*.stats")) {
        msiu::DBRecord record(6);
        record.Skip(1);
        record << key << component << name << kCurrentFolder << kInstallModeOnInstall;
        InsertRow(removeView, record, u"RemoveFile");
      } else if (!MatchesSpec(name, glob) && name != u"README") {
        // Seven columns follow the unused field 0, hence a record of eight. Files that match the
        // glob, and README, never get here and stay in the current folder.
        msiu::DBRecord record(8);
        record.Skip(1);
        record << key << component << name;
        record.Skip(1);  // DestName: the name is kept
        record << kCurrentFolder << kOldFolder << kMoveNotCopy;
        InsertRow(moveView, record, u"MoveFile");
        moved = true;
      }
    }
    // The old folder is emptied only when something will take its place, so a run that moves
    // nothing keeps the release already there. In the installer's usual sequence RemoveFiles comes
    // before MoveFiles, so the "*" row clears the earlier files and not those just moved in.
    if (moved) {
      msiu::DBRecord record(6);
      record.Skip(1);
      record << u"SchedSeqDBSwapOut__old" << component << u"*" << kOldFolder << kInstallModeOnInstall;
      InsertRow(removeView, record, u"RemoveFile");
    }
  });
}

}  // namespace tolvex_ca
