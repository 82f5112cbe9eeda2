// The setupkit_ca library loaded as the installer loads it, and a session
// whose log the tests read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "installer/model/action_library.h"
#include "installer/model/session.h"
#include "installer/pal/utf.h"

class SetupKit : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    library_ = installer_model::ActionLibrary::Open(SETUPKIT_CA_PATH, error).release();
    ASSERT_NE(library_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }

  // Binds the export of that name under the name, of the kind.
  void Bind(const std::u16string& name, const std::string& exportName,
            installer_model::ActionKind kind = installer_model::ActionKind::kImmediate) {
    session_.BindCustomAction(name, kind, library_->Action("_" + exportName + "@4"));
  }
  unsigned Run(const std::string& exportName) {
    Bind(PAL::ToWide(exportName), exportName);
    return session_.DoAction(PAL::ToWide(exportName));
  }
  std::string Property(const std::u16string& name) const { return PAL::ToNarrow(session_.GetProperty(name)); }
  // The log, one line each.
  std::string Log() const {
    std::string text;
    for (const auto& line : session_.Log()) text += PAL::ToNarrow(line.text) + "\n";
    return text;
  }

  static inline installer_model::ActionLibrary* library_ = nullptr;
  installer_model::Session session_;
};
