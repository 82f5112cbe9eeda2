/*
 * Runs the file helpers against a real temporary folder, and the browse dialogs and window search
 * against a simulated desktop whose answers are scripted beforehand. Failures arrive as MSIError,
 * which ErrorOf turns into a pair of text and code to compare. Most of these codes are 0x80070000
 * plus a Windows error number, so 0x800700B7 is error 183. Log lines carry the TestAction prefix
 * because the fixture opens the context, and it also resets the desktop before each test.
 */
#include "installer/msiu/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "../../support/temp_folder.h"
#include "installer/model/com.h"
#include "installer/model/desktop.h"
#include "msiu_fixture.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace {

using msiu_test::ErrorOf;

// GoogleTest builds a new fixture object for each test, so folder_ starts out empty every time and
// files of one test cannot disturb another.
class MsiuFiles : public msiu_test::MsiuTest {
 protected:
  std::u16string Path(const std::string& name) const { return PAL::ToWide(folder_.file(name)); }
  test_support::temp_folder folder_{"msiu_files"};
};

TEST_F(MsiuFiles, CopyOntoTheSameFileLeavesItAlone) {
  folder_.write("tolvex.dat", "settings\n");
  // There is no folder "sub", so the path has to be tidied as text: asking the file system to walk
  // it would fail. The log line shows the tidied form.
  msiu::CopyFile(Path("tolvex.dat"), PAL::ToWide(folder_.path() + "/./sub/../tolvex.dat"), true);
  EXPECT_EQ(LogTexts(), (std::vector<std::u16string>{
                            u"TestAction:  Copying file \"" + Path("tolvex.dat") + u"\" to \"" + Path("tolvex.dat") + u"\"",
                            u"TestAction:  Copy file ignored - source and destination are the same."}));
  EXPECT_EQ(folder_.read("tolvex.dat"), "settings\n");
}

TEST_F(MsiuFiles, CopyKeepsModeAndRefusesToOverwriteUnlessAsked) {
  const std::string source = folder_.write("a.conf", "new\n");
  ::chmod(source.c_str(), 0640);
  folder_.write("b.conf", "old\n");
  // The refusal has to name both files and leave the target as it was, which the content check
  // below confirms.
  const auto [text, code] = ErrorOf([&] { msiu::CopyFile(Path("a.conf"), Path("b.conf"), false); });
  EXPECT_EQ(text, u"Failed to copy \"" + Path("a.conf") + u"\" to \"" + Path("b.conf") + u"\".  Reason: " +
                      msiu::GetHResultText(0x800700B7));
  EXPECT_EQ(code, 0x800700B7u);
  EXPECT_EQ(folder_.read("b.conf"), "old\n");
  msiu::CopyFile(Path("a.conf"), Path("b.conf"), true);
  EXPECT_EQ(folder_.read("b.conf"), "new\n");
  // The target is new, so its mode can only come from the copy. 0640 differs from the usual 0644
  // of a newly created file, which makes a lost mode visible.
  msiu::CopyFile(Path("a.conf"), Path("c.conf"), false);
  struct stat status{};
  ASSERT_EQ(::stat(folder_.file("c.conf").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // A missing source must fail before the target is created; otherwise an empty d.conf would
  // remain.
  EXPECT_EQ(ErrorOf([&] { msiu::CopyFile(Path("missing"), Path("d.conf"), true); }).second, 0x80070002u);
  EXPECT_FALSE(platform::file_exists(folder_.file("d.conf")));
}

TEST_F(MsiuFiles, MoveReplacesOnlyWhenAsked) {
  folder_.write("httpd.conf.tmp", "saved\n");
  folder_.write("httpd.conf", "rewritten\n");
  // The refused move must leave the source in place, since the next call moves the same file.
  EXPECT_EQ(ErrorOf([&] { msiu::MoveFile(Path("httpd.conf.tmp"), Path("httpd.conf"), false); }).second, 0x800700B7u);
  msiu::MoveFile(Path("httpd.conf.tmp"), Path("httpd.conf"), true);
  EXPECT_EQ(folder_.read("httpd.conf"), "saved\n");
  EXPECT_FALSE(platform::file_exists(folder_.file("httpd.conf.tmp")));
  EXPECT_TRUE(Logged(u"TestAction:  Moving file \"" + Path("httpd.conf.tmp") + u"\" to \"" + Path("httpd.conf") + u"\""));
}

TEST_F(MsiuFiles, FindsFilesFoldersAndSubfoldersByFlags) {
  platform::make_folders(folder_.file("sub/deeper"), 0755);
  folder_.write("a.txt", "a");
  folder_.write("sub/b.txt", "b");
  folder_.write("sub/deeper/c.txt", "c");
  // Seven bytes that begin like an ELF program, which makes the search treat the file as
  // versioned. The literal is split because the E of ELF is a hex digit and would otherwise be
  // read as part of the \x7f escape.
  folder_.write("tool", std::string("\x7f" "ELF\x02\x01\x01", 7));
  const auto found = [&](unsigned flags) {
    // The old entry proves that FindFiles empties the list before filling it.
    std::vector<std::u16string> list{u"stale"};
    msiu::FindFiles(PAL::ToWide(folder_.path()), list, flags);
    // A directory is read in no particular order, so the names are sorted before comparing.
    std::sort(list.begin(), list.end());
    return list;
  };
  // With 0 the search stays in the top folder and lists files. Adding 0x02 descends into
  // subfolders, and 0x04 on top of that lists the folders themselves. 0x13 still descends but
  // drops the versioned file.
  EXPECT_EQ(found(0), (std::vector<std::u16string>{u"a.txt", u"tool"}));
  EXPECT_EQ(found(0x02), (std::vector<std::u16string>{u"a.txt", u"sub/b.txt", u"sub/deeper/c.txt", u"tool"}));
  EXPECT_EQ(found(0x06),
            (std::vector<std::u16string>{u"a.txt", u"sub", u"sub/b.txt", u"sub/deeper", u"sub/deeper/c.txt", u"tool"}));
  EXPECT_EQ(found(0x13), (std::vector<std::u16string>{u"a.txt", u"sub/b.txt", u"sub/deeper/c.txt"}));
  EXPECT_TRUE(Logged(u"TestAction:  Searching for files in: " + PAL::ToWide(folder_.path()) + u"/sub/*"));
  EXPECT_TRUE(Logged(u"TestAction:  Ignoring versioned file: " + PAL::ToWide(folder_.path()) + u"/tool"));
  std::vector<std::u16string> list;
  EXPECT_EQ(ErrorOf([&] { msiu::FindFiles(Path("missing"), list, 0); }),
            std::make_pair(u"Failed to search directory: " + Path("missing") + u"/*", 0x80070002u));
}

TEST_F(MsiuFiles, CreatesFoldersAndTellsExistingOnes) {
  EXPECT_EQ(msiu::CreateDirectory(Path("x/y/z"), false), 0);
  EXPECT_TRUE(platform::is_directory(folder_.file("x/y/z")));
  // With true an existing folder is reported by the return value 183; with false the same
  // situation throws, with 183 in the low part of the code.
  EXPECT_EQ(msiu::CreateDirectory(Path("x/y/z"), true), 183);
  EXPECT_EQ(ErrorOf([&] { msiu::CreateDirectory(Path("x/y/z"), false); }),
            std::make_pair(u"Can't create directory: " + Path("x/y/z"), 0x800700B7u));
  folder_.write("file", "");
  // An ordinary file in the way gives 80 instead of 183, so a caller can tell it from a folder
  // that is already there.
  EXPECT_EQ(msiu::CreateDirectory(Path("file"), true), 80);
  EXPECT_EQ(ErrorOf([&] { msiu::CreateDirectory(Path("file/below"), false); }).second, 0x80070003u);
}

TEST_F(MsiuFiles, WritesUrlShortcutsOnlyWithComAndOneLineValues) {
  const std::u16string file = Path("Tolvex Home.url");
  // This check needs COM to be uninitialized on the thread, so it must come before the
  // ComInitialize call.
  EXPECT_EQ(ErrorOf([&] { msiu::CreateURLShortcut(file, u"http://srv/tolvex/", u"Home"); }),
            std::make_pair(u"Failed to get IUniformResourceLocator interface to create shortcut: " + file, 0x800401F0u));
  // Success codes are zero or positive, so this also accepts a thread that was initialized
  // already.
  ASSERT_GE(installer_model::ComInitialize(installer_model::kCoInitApartmentThreaded), 0);
  msiu::CreateURLShortcut(file, u"http://srv/tolvex/", u"Tolvex home page");
  EXPECT_EQ(folder_.read("Tolvex Home.url"), "[InternetShortcut]\r\nURL=http://srv/tolvex/\r\nDescription=Tolvex home page\r\n");
  // A line break inside the URL would start a second key in the shortcut file. The value is
  // refused and no file is left behind.
  EXPECT_EQ(ErrorOf([&] { msiu::CreateURLShortcut(Path("x.url"), u"http://srv/\r\nIconFile=evil", u""); }),
            std::make_pair(u"Failed to set URL for shortcut: " + Path("x.url"), 0x80070057u));
  EXPECT_FALSE(platform::file_exists(folder_.file("x.url")));
  // Balances the ComInitialize above, so that COM does not stay initialized for tests that run
  // later in the process.
  installer_model::ComUninitialize();
}

TEST_F(MsiuFiles, SlashesAndTemporaryFiles) {
  EXPECT_EQ(msiu::ToBackslashes(u"C:/InetPub/Tolvex/data"), u"C:\\InetPub\\Tolvex\\data");
  EXPECT_EQ(msiu::ToForwardSlashes(u"a\\b/c"), u"a/b/c");
  EXPECT_EQ(msiu::ToForwardSlashes(u"plain"), u"plain");
  EXPECT_EQ(msiu::ToForwardSlashes(u""), u"");
  const std::u16string directory = msiu::GetTempDirectory();
  EXPECT_EQ(directory.back(), u'/');
  // Each call creates its file, empty and readable by the owner alone, and that is why two calls
  // in a row must give different names.
  const std::u16string file = msiu::GetTempFileName();
  const std::u16string another = msiu::GetTempFileName();
  // The directory already ends in a slash, so the expected start is the directory followed
  // directly by the three letters.
  EXPECT_EQ(file.compare(0, directory.size() + 3, directory + u"vdx"), 0);
  struct stat status{};
  EXPECT_EQ(::stat(PAL::ToNarrow(file).c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_NE(another, file);
  // These files lie outside folder_, so the test has to remove them itself.
  for (const std::u16string& made : {file, another}) ::unlink(PAL::ToNarrow(made).c_str());
}

TEST_F(MsiuFiles, BrowseDialogsFollowTheUsersAnswers) {
  auto& desktop = installer_model::Desktop::Instance();
  // The answers are used up in this order, one for each BrowseForFile call below: choose, cancel,
  // fail.
  desktop.ScriptFileAnswer({installer_model::BrowseAnswer::kChoose, u"/data/peaks.mgf", 0});
  desktop.ScriptFileAnswer({installer_model::BrowseAnswer::kCancel, u"", 0});
  desktop.ScriptFileAnswer({installer_model::BrowseAnswer::kFail, u"", 0x3002});
  std::u16string path = u"/data/start";
  EXPECT_TRUE(msiu::BrowseForFile(7, path, {{u"Peak lists", u"*.mgf;*.dta"}}, u"Choose"));
  EXPECT_EQ(path, u"/data/peaks.mgf");
  // The length is given because the literal contains null characters and would otherwise be cut at
  // the first: 10 for the name, 1 null, 11 for the patterns and 2 closing nulls make 24.
  EXPECT_EQ(desktop.BrowseRequests()[0].filter, std::u16string(u"Peak lists\0*.mgf;*.dta\0\0", 24));
  EXPECT_EQ(desktop.BrowseRequests()[0].initialPath, u"/data/start");
  EXPECT_FALSE(msiu::BrowseForFile(7, path, {}, u""));
  // The path in this message also shows that the cancelled dialog before it left the earlier
  // choice untouched.
  EXPECT_EQ(ErrorOf([&] { msiu::BrowseForFile(7, path, {}, u""); }),
            std::make_pair(std::u16string(u"Unable to open file browse dialog. (0x3002, /data/peaks.mgf)"), 0x80004005u));

  std::u16string folder;
  // The desktop knows no location for folder 0x12, which the message writes in decimal as 18. The
  // last argument decides whether that is an error; the next call passes false and gets no
  // exception.
  EXPECT_EQ(ErrorOf([&] { msiu::BrowseForFolder(7, folder, u"Folder", 0x12, true); }),
            std::make_pair(std::u16string(u"Unable to get folder location for CSIDL 18"), 0x80070057u));
  EXPECT_FALSE(msiu::BrowseForFolder(7, folder, u"Folder", 0x12, false));
  // Once a location is known, the same call opens the dialog with it as the root.
  desktop.SetFolderLocation(0x12, u"//");
  desktop.ScriptFolderAnswer({installer_model::BrowseAnswer::kChoose, u"//node1/tolvex", 0});
  EXPECT_TRUE(msiu::BrowseForFolder(7, folder, u"Folder", 0x12, true));
  EXPECT_EQ(folder, u"//node1/tolvex");
  EXPECT_EQ(desktop.BrowseRequests().back().root, u"//");
  EXPECT_EQ(desktop.BrowseRequests().back().flags, 0x51u);
}

TEST_F(MsiuFiles, FindsTheInstallerDialogByItsTitle) {
  auto& desktop = installer_model::Desktop::Instance();
  EXPECT_EQ(msiu::FindParentDialogWindow(), 0);
  desktop.AddWindow(u"Other", u"Tolvex Setup");
  session_.SetProperty(u"_ParentDialogWindowTitle", u"Tolvex Setup");
  // The title matches but the window class does not. As soon as a window of class
  // MsiDialogCloseClass has the title too, that one is returned instead.
  EXPECT_EQ(msiu::FindParentDialogWindow(), 1);
  const int dialog = desktop.AddWindow(u"MsiDialogCloseClass", u"Tolvex Setup");
  EXPECT_EQ(msiu::FindParentDialogWindow(), dialog);
  session_.SetProperty(u"_ParentDialogWindowTitle", u"Nothing");
  EXPECT_EQ(msiu::FindParentDialogWindow(), 0);
}

}  // namespace
