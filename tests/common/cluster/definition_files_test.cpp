#include "common/cluster/definition_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/sys/content_digest.h"
#include "common/sys/file_utils.h"
#include "platform/pinned_files.h"
#include "quorlib/config/vx_filesource.h"
#include "tests/common/work_folder_fixture.h"

namespace vendrax {
namespace {

using testing_support::WorkFolderTest;

// A search's definition files, pinned when it starts: each of the ways the
// search reads a definition (the definition files' line source, the
// taxonomy and genetic code readers' streams, the descriptors of the
// aliases reader) and the digests and bytes a master sends its nodes all
// give the bytes of the one read, whatever the file holds after it.
class PinnedDefinitions : public WorkFolderTest {
 protected:
  void TearDown() override {
    platform::forget_pinned_files();
    WorkFolderTest::TearDown();
  }
};

std::string streamText(std::FILE* stream) {
  std::string text;
  if (stream == nullptr) return "<none>";
  for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
  std::fclose(stream);
  return text;
}

TEST_F(PinnedDefinitions, EveryReaderOfADefinitionReadsTheSearchsOneRead) {
  struct reader {
    const char* name;
    std::function<std::string(const std::string&)> read;
  };
  const std::vector<reader> readers = {
      {"definitionFileBytes", [](const std::string& path) { return definitionFileBytes(path).value_or("<none>"); }},
      {"fileDigestText", [](const std::string& path) { return fileDigestText(path); }},
      {"fileDigest", [](const std::string& path) { return hexText(fileDigest(path).value_or(content_digest{})); }},
      {"openFile", [](const std::string& path) { return streamText(openFile(path.c_str(), "r", false)); }},
      {"vx_filesource",
       [](const std::string& path) {
         vx_filesource source(nullptr, nullptr);
         if (!source.openFile(path, VX_FETCH_AS_GIVEN)) return std::string("<none>");
         std::string lines;
         char line[256];
         for (int length = 0, start = 0; source.getLine(line, sizeof line, length, start);) lines += line + std::string(";");
         return lines;
       }},
  };
  const std::string first = "Title:Trypsin\nCleavage:KR\nRestrict:P\nCterm\n*\n";
  const std::string later = "Title:LysC\nCleavage:K\nCterm\n*\n";
  const std::string path = "../config/enzymes";
  // What each reader gives for the first bytes.
  std::map<std::string, std::string> expected;
  writeFile("config/enzymes", first);
  for (const reader& r : readers) expected[r.name] = r.read(path);
  EXPECT_EQ(expected["vx_filesource"], "Title:Trypsin;Cleavage:KR;Restrict:P;Cterm;*;");
  EXPECT_EQ(expected["definitionFileBytes"], first);
  // The file read by one (the check of a digest, or the search's reader),
  // then rewritten, then read by another (the search's reader at its stage,
  // or the digests and bytes sent for a later block).
  for (const reader& firstReader : readers) {
    for (const reader& laterReader : readers) {
      SCOPED_TRACE(std::string(firstReader.name) + " then " + laterReader.name);
      platform::forget_pinned_files();
      writeFile("config/enzymes", first);
      platform::pin_on_first_read(path);
      firstReader.read(path);
      writeFile("config/enzymes", later);
      EXPECT_EQ(laterReader.read(path), expected[laterReader.name]);
    }
  }
}

// A file whose absence the search reads as an empty one, absent at the
// search's first read and made before a later block: every reader of it
// (the digest sent with each block, the bytes a node asks for, the
// aliases a search reads) keeps the first read's absence, so that the
// nodes are never told of a file the search does not hold.
TEST_F(PinnedDefinitions, AFileAbsentAtTheFirstReadStaysAbsentForTheSearch) {
  struct made_later {
    const char* path;       // as the search names it
    const char* written;    // below the temporary root
    bool folderMissing;     // ../taxonomy is not there at the first read
  };
  const std::string emptyDigest = hexText(textDigest(""));
  for (const made_later& file : {made_later{kModificationAliasesFile, "config/mod_aliases", false},
                                 made_later{kDefaultGeneticCodesFile, "taxonomy/gencode.dmp", false},
                                 made_later{kDefaultGeneticCodesFile, "taxonomy/gencode.dmp", true}}) {
    SCOPED_TRACE(std::string(file.path) + (file.folderMissing ? " (its folder missing)" : ""));
    platform::forget_pinned_files();
    std::filesystem::remove_all(root_ / "taxonomy");
    std::filesystem::remove(root_ / "config/mod_aliases");
    if (!file.folderMissing) std::filesystem::create_directories(root_ / "taxonomy");
    platform::pin_on_first_read(file.path);
    EXPECT_EQ(fileDigestText(file.path), emptyDigest);
    std::filesystem::create_directories(root_ / "taxonomy");
    writeFile(file.written, "Old = New\n");
    EXPECT_EQ(fileDigestText(file.path), emptyDigest);
    EXPECT_EQ(definitionFileBytes(file.path), std::string());
  }
}

}  // namespace
}  // namespace vendrax
