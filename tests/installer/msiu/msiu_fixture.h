// A custom-action context on a fresh installer session for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/model/desktop.h"
#include "installer/model/session.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/msi_error.h"

namespace msiu_test {

class MsiuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installer_model::Desktop::Instance().Reset();
    msiu::InitializeCustomAction(session_, u"TestAction", false);
  }
  void TearDown() override { msiu::FinalizeCustomAction(0); }

  std::vector<std::u16string> LogTexts() const {
    std::vector<std::u16string> texts;
    for (const auto& line : session_.Log()) texts.push_back(line.text);
    return texts;
  }
  bool Logged(const std::u16string& text) const {
    for (const auto& line : session_.Log())
      if (line.text == text) return true;
    return false;
  }

  installer_model::Session session_;
};

// The MSIError that the call throws: its message and code.
template <typename Call> std::pair<std::u16string, unsigned> ErrorOf(Call call) {
  try {
    call();
  } catch (const msiu::MSIError& error) {
    return {error.GetMessage(), static_cast<unsigned>(error.GetCode())};
  }
  return {u"(no error)", 0};
}

}  // namespace msiu_test
