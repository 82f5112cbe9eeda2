// A small action library: one action that sets a property from its data,
// one that fails.
#include "installer/model/action_exports.h"
#include "installer/model/session.h"

namespace {

unsigned CopyData(installer_model::Session* handle) {
  handle->SetProperty(u"Copied", handle->GetProperty(u"CustomActionData") + u"!");
  return installer_model::kErrorSuccess;
}

unsigned AlwaysFails(installer_model::Session*) { return installer_model::kErrorInstallFailure; }

}  // namespace

TOLVEX_INSTALLER_EXPORTS({"_CopyData@4", CopyData}, {"_AlwaysFails@4", AlwaysFails})
