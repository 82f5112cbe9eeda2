// Internet shortcuts to the product's web pages. Each shortcut the
// installation writes is kept as a replaced file, so a rollback removes the
// shortcuts it made and restores those it overwrote.
#include "installer/atl_utils/com_runtime.h"
#include "installer/model/com.h"
#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/tolvex_msi_ca/replaced_file.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/session.h"

namespace tolvex_ca {

namespace {

struct Shortcut {
  const char16_t* file;
  const char16_t* page;
  const char16_t* description;
};
// Each page is appended to the web URL and so begins with a slash. The file names are appended to
// the folder with no separator between, so the folder must end in one, as installer directory
// properties do. All runs walk this same table to find the files.
constexpr Shortcut kShortcuts[] = {
    {u"Tolvex.url", u"/home.html", u"The Tolvex home page"},
    {u"Search Form - Peptide Mass Fingerprint.url", u"/cgi/search_form.pl?FORMVER=2&SEARCH=PMF",
     u"Tolvex Peptide Mass Fingerprint search form"},
    {u"Search Form - Sequence Query.url", u"/cgi/search_form.pl?FORMVER=2&SEARCH=SQ",
     u"Tolvex Sequence Query search form"},
    {u"Search Form - MS-MS.url", u"/cgi/search_form.pl?FORMVER=2&SEARCH=MIS", u"Tolvex MS-MS search form"},
    {u"Database status.url", u"/x-cgi/vx-status.exe", u"Tolvex database status view"},
    {u"Search log.url", u"/x-cgi/vx-review.exe", u"Tolvex search log"},
};

}  // namespace

// Passes the folder and the URL, in that order, since the deferred action cannot read the
// properties itself.
unsigned CreateURLShortcuts(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CreateURLShortcuts", false, [] {
    ScheduleDeferred(u"CreateURLShortcuts", JoinFields({msiu::GetProperty(u"TolvexShortcutsDir", true),
                                                        msiu::GetProperty(u"TOLVEX_WEB_URL", true)}));
  });
}

unsigned CreateURLShortcutsDeferred(Handle handle) {
  return msiu::RunCustomAction(*handle, u"CreateURLShortcutsDeferred", false, [] {
    const auto fields = CustomActionFields(2);
    if (!msiu::GetMode(installer_model::kRunModeScheduled)) {
      // Each shortcut is settled by its own copy or mark, so those the scheduled run never reached
      // are left alone. No backup is kept, as the links can be made again.
      for (const Shortcut& shortcut : kShortcuts) ReplacedFile(fields[0] + shortcut.file).FinishRun(false);
      return;
    }
    // COM has to stay initialised while the shortcuts are made, so the object lives to the end of
    // the action; the commit and rollback runs return before it and do without.
    const atlutils::ComRuntime com(installer_model::kCoInitApartmentThreaded);
    // The folder must exist before the loop, because Prepare puts its mark beside the shortcut.
    msiu::CreateDirectory(fields[0], true);
    for (const Shortcut& shortcut : kShortcuts) {
      const std::u16string file = fields[0] + shortcut.file;
      // Keeping and writing go file by file. If the third shortcut fails, the first three have a
      // copy or mark and the rollback touches only those.
      ReplacedFile(file).Prepare();
      msiu::CreateURLShortcut(file, fields[1] + shortcut.page, shortcut.description);
    }
  });
}

}  // namespace tolvex_ca
