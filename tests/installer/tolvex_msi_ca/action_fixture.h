// Runs the actions of the server installer module on an installer session:
// immediate actions at once, deferred actions through the session's script
// under their "Rollback", "Exec" and "Commit" bindings.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/model/action_library.h"
#include "installer/model/desktop.h"
#include "installer/model/metabase.h"
#include "installer/model/session.h"
#include "installer/pal/utf.h"
#include "tests/support/temp_folder.h"

namespace tolvex_ca_test {

using installer_model::ActionKind;

inline installer_model::ActionLibrary& Library() {
  static std::unique_ptr<installer_model::ActionLibrary> library = [] {
    std::string error;
    auto opened = installer_model::ActionLibrary::Open(TOLVEX_MSI_CA_PATH, error);
    if (!opened) ADD_FAILURE() << error;
    return opened;
  }();
  return *library;
}

inline std::u16string W(const std::string& text) { return PAL::ToWide(text); }
inline std::string N(const std::u16string& text) { return PAL::ToNarrow(text); }

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installer_model::Desktop::Instance().Reset();
    installer_model::Metabase::Instance().Reset();
  }

  // Binds the immediate action and, when deferred, its deferred export under
  // the three bindings.
  void Bind(const std::string& name, bool deferred = false) {
    session_.BindCustomAction(W(name), ActionKind::kImmediate, Library().Action("_" + name + "@4"));
    if (!deferred) return;
    const auto entry = Library().Action("_" + name + "Deferred@4");
    session_.BindCustomAction(W(name + "Rollback"), ActionKind::kRollback, entry);
    session_.BindCustomAction(W(name + "Exec"), ActionKind::kExec, entry);
    session_.BindCustomAction(W(name + "Commit"), ActionKind::kCommit, entry);
  }
  unsigned Run(const std::string& name) { return session_.DoAction(W(name)); }
  // The data an immediate action gave one binding of its deferred action.
  std::string Data(const std::string& binding) const { return N(session_.GetProperty(W(binding))); }
  void Set(const std::string& property, const std::string& value) { session_.SetProperty(W(property), W(value)); }
  std::string Get(const std::string& property) const { return N(session_.GetProperty(W(property))); }

  // Runs the deferred action with the data in one run mode alone: an exec or
  // commit binding in a script that succeeds, a rollback binding in a script
  // whose next step fails (its result: 1603 when it logged a failure).
  unsigned RunDeferred(const std::string& name, const std::string& data, ActionKind kind) {
    installer_model::Session script;
    script.BindCustomAction(W(name), kind, Library().Action("_" + name + "Deferred@4"));
    script.SetProperty(W(name), W(data));
    script.DoAction(W(name));
    if (kind == ActionKind::kRollback) {
      script.BindCustomAction(u"Fails", ActionKind::kExec, [](installer_model::Session&) { return 1603u; });
      script.DoAction(u"Fails");
    }
    const unsigned result = script.RunScript();
    lastLog_ = script.Log();
    if (kind != ActionKind::kRollback) return result;
    for (const auto& line : lastLog_)
      if (line.type == 0) return 1603u;  // the frame logged the rollback's failure
    return 0u;
  }

  bool Logged(const std::string& part) const {
    for (const auto& line : session_.Log())
      if (N(line.text).find(part) != std::string::npos) return true;
    for (const auto& line : lastLog_)
      if (N(line.text).find(part) != std::string::npos) return true;
    return false;
  }

  installer_model::Session session_;
  std::vector<installer_model::LogLine> lastLog_;
  test_support::temp_folder folder_{"tolvex_msi_ca"};
};

}  // namespace tolvex_ca_test
