// A session, the desktop and dialog script reset, and a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "installer/model/desktop.h"
#include "installer/model/session.h"
#include "installer/tolvex_msi_ca/cluster/dialog.h"
#include "installer/msiu/custom_action.h"
#include "installer/pal/utf.h"
#include "tests/support/temp_folder.h"

class ClusterTest : public testing::Test {
 protected:
  void SetUp() override {
    installer_model::Desktop::Instance().Reset();
    cluster::DialogScript::Instance().Reset();
  }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::u16string Wide(const std::filesystem::path& path) const { return PAL::ToWide(path.string()); }
  std::string Property(const std::u16string& name) const { return PAL::ToNarrow(session_.GetProperty(name)); }

  // The texts of the message boxes shown so far.
  static std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& box : installer_model::Desktop::Instance().MessageBoxes())
      texts.push_back(PAL::ToNarrow(box.caption) + ": " + PAL::ToNarrow(box.text));
    return texts;
  }

  // Runs the body in the frame of an action; in UI mode as the dialogs'
  // actions run, otherwise with its lines in the log.
  void InAction(const std::function<void()>& body, bool uiMode = true) {
    ASSERT_EQ(msiu::RunCustomAction(session_, u"ClusterTest", uiMode, body), 0u) << Log();
  }
  std::string Log() const {
    std::string text = Property(u"VendraxLastDoActionLogMsg") + "\n";
    for (const auto& line : session_.Log()) text += PAL::ToNarrow(line.text) + "\n";
    return text;
  }

  const test_support::temp_folder folder_{"cluster-test"};
  const std::filesystem::path root_ = folder_.path();
  installer_model::Session session_;
};
