// tolvex-modgen: writes a modifications file (or an amino-acid substitutions
// file) generated from the unimod document: one definition per specificity
// group of every unimod modification the kinds admit, sorted by title.
//
//   tolvex-modgen [--kinds N] UNIMOD_XML SCHEMA_XSD OUTPUT
//
// Kinds (bits): 1 ordinary definitions that unimod does not hide, 2 hidden
// ones, 4 amino-acid substitutions. The default 1 gives config/mod_file; 4
// gives a substitutions file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "quorlib/chemistry/vx_mod_file.h"
#include "quorlib/xml/vx_unimod_file.h"

namespace {

constexpr const char* kHeader =
    "# Modifications generated from the public unimod database by tolvex-modgen.\n"
    "# A record starts with its Title line and ends with a line holding only '*'.\n"
    "# Residue and terminal lines give the modified masses (monoisotopic, then\n"
    "# average); NeutralLoss lines end in 0 for a master loss, 1 for another.\n"
    "\n";

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--kinds N] UNIMOD_XML SCHEMA_XSD OUTPUT\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "tolvex-modgen";
  int kinds = 1;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--kinds") == 0) {
    char* end = nullptr;
    long value = std::strtol(argv[arg + 1], &end, 10);
    if (!end || *end || value < 1 || value > 7) return usage(program);
    kinds = static_cast<int>(value);
    arg += 2;
  }
  if (argc - arg != 3) return usage(program);
  // The document readers take \ for a separator, as configured paths want: a
  // path typed here that holds one would read or write another file.
  for (int path = arg; path < argc; ++path) {
    if (const std::string refusal = platform::given_path_refusal(argv[path]); !refusal.empty()) {
      std::fprintf(stderr, "%s: %s\n", program, refusal.c_str());
      return 2;
    }
  }
  const std::string output = argv[arg + 2];

  vendrax::vx_unimod_file unimod(argv[arg], argv[arg + 1], nullptr);
  if (!unimod.isOk()) {
    std::fprintf(stderr, "%s: %s\n", program, unimod.lastErrorText().c_str());
    return 1;
  }
  vendrax::vx_mod_file mods(unimod, kinds);
  mods.setFileName(output);
  if (!mods.saveToFile()) {
    std::fprintf(stderr, "%s: %s\n", program, mods.lastErrorText().c_str());
    return 1;
  }
  // The explanation goes in front of the first record. No modification of
  // the kinds asked for leaves the file empty, and streaming an empty file
  // inserts nothing, which a stream reports as a failure: an empty result is
  // read as an empty body, and only a file that cannot be read refuses.
  std::ifstream in(output, std::ios::binary);
  std::stringstream body;
  if (in && in.peek() != std::ifstream::traits_type::eof()) body << in.rdbuf();
  if (!in.is_open() || in.bad() || body.fail()) {
    std::fprintf(stderr, "%s: cannot read back %s\n", program, output.c_str());
    return 1;
  }
  if (!platform::write_file_atomically(output, kHeader + body.str(), 0644)) {
    std::perror(output.c_str());
    return 1;
  }
  std::printf("%d definitions written to %s\n", mods.countModifications(), output.c_str());
  return 0;
}
