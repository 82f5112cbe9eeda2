#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "quorlib/xml/vx_xml_document.h"
#include "tests/xml/xml_test_support.h"

namespace vendrax {
namespace {

using test::allErrors;

std::string repeat(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * times);
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string withEntities(const std::string& declarations, const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE a [\n" + declarations + "]>\n" + body + "\n";
}

const std::string kBigEntity = "<!ENTITY e \"" + std::string(100000, 'x') + "\">\n";

std::string attributes(int count) {
  std::string out = "<a";
  for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"1\"";
  return out + "/>";
}

std::string nested(int depth) { return repeat("<a>", depth) + "x" + repeat("</a>", depth); }

// Three levels of 100 references to an entity of no text: a million
// expansions in an attribute default, which the library does not count.
std::string emptyEntityTree() {
  std::string declarations = "<!ENTITY e0 \"\">\n";
  for (int level = 1; level <= 3; ++level) {
    declarations += "<!ENTITY e" + std::to_string(level) + " \"" +
                    repeat("&e" + std::to_string(level - 1) + ";", 100) + "\">\n";
  }
  return withEntities(declarations + "<!ATTLIST a v CDATA \"&e3;\">\n", "<a/>");
}

std::string lateDoctype() {
  return "<?xml version=\"1.0\"?>\n<!-- " + std::string(70000, 'c') + " -->\n<!DOCTYPE a [\n" + kBigEntity +
         "]>\n<a>" + repeat("&e;", 5000) + "</a>\n";
}

struct hostile_case {
  const char* name;
  std::string (*build)();
  const char* reason;   // part of the refusal
  bool validating = false;  // read as validated reads are, with no grammar named
};

// The library's words for a document type declaration it refuses, at the
// declaration's place (line 2 of the documents with entities).
constexpr const char* kDoctypeRefused = "line 2, col 10 - invalid document structure";

const hostile_case kHostile[] = {
    {"100 kB entity 5,000 times in text",
     [] { return withEntities(kBigEntity, "<a>" + repeat("&e;", 5000) + "</a>"); },
     kDoctypeRefused},
    {"100 kB entity 5,000 times in an attribute",
     [] { return withEntities(kBigEntity, "<a v=\"" + repeat("&e;", 5000) + "\"/>"); },
     kDoctypeRefused},
    {"100 kB entity 5,000 times in an attribute default",
     [] {
       return withEntities(kBigEntity + "<!ATTLIST a v CDATA \"" + repeat("&e;", 5000) + "\">\n",
                           "<a/>");
     },
     kDoctypeRefused},
    {"empty entities nested in an attribute default", emptyEntityTree, kDoctypeRefused},
    {"parameter entities expanding parameter entities",
     [] {
       return withEntities("<!ENTITY % b \"\">\n<!ENTITY % a \"" + repeat("&#37;b;", 1000) +
                               "\">\n" + repeat("%a;", 1000) + "\n",
                           "<a/>");
     },
     kDoctypeRefused},
    // A document type declaration after a comment longer than any look at
    // the head of a document, validated or not.
    {"entities declared after a 70,000-character comment", lateDoctype,
     "line 3, col 10 - invalid document structure"},
    {"entities declared after a 70,000-character comment, validating", lateDoctype,
     "line 3, col 10 - invalid document structure", true},
    {"10,001 attributes", [] { return attributes(10001); }, "more than 10000 attributes"},
    {"400,000 attributes", [] { return attributes(400000); }, "more than 10000 attributes"},
    {"elements 1,001 deep", [] { return nested(1001); }, "nested more than 1000 deep"},
    {"elements 1,000,000 deep", [] { return nested(1000000); }, "nested more than 1000 deep"},
    // Validating reads process namespaces, another path through the library.
    {"400,000 attributes, validating", [] { return attributes(400000); },
     "more than 10000 attributes", true},
    {"elements 1,000,000 deep, validating", [] { return nested(1000000); },
     "nested more than 1000 deep", true},
};

std::size_t statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// Parses the document under an address-space limit a little above what the
// process uses now, and ends the process with 0 when it was refused for its
// reason and the parse grew the resident memory by at most 384 MiB
// (sanitizer bookkeeping included), where the first document otherwise
// takes 1.7 GB.
[[noreturn]] void parseHostileAndExit(const hostile_case& c) {
  const std::string text = c.build();
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{1} << 30);
  const struct rlimit rl = {limit, limit};
  ::setrlimit(RLIMIT_AS, &rl);
  std::ofstream("/proc/self/clear_refs") << "5";  // peak resident size := current
  const std::size_t before = statusKiB("VmRSS:");
  vx_error_list errors;
  vx_xml_document doc(errors);
  const bool ok =
      c.validating ? doc.parseBuffer("hostile.xml", std::string(), text.data(), text.size())
                   : doc.parseBuffer("hostile.xml", text.data(), text.size());
  const std::size_t grownMiB = (statusKiB("VmHWM:") - before) >> 10;
  const std::string all = allErrors(errors);
  const bool refused = !ok &&
                       all.find("2049 XML library failure with error: hostile.xml") != std::string::npos &&
                       all.find(c.reason) != std::string::npos;
  std::fprintf(stderr, "grew by %zu MiB: %s\n", grownMiB, ok ? "accepted" : all.c_str());
  std::exit(refused && grownMiB <= 384 ? 0 : 1);
}

// Each is refused quickly, in a child process so that a failure cannot
// exhaust the machine.
TEST(XmlLimits, HostileDocumentsAreRefusedWithinAMemoryBound) {
  for (const hostile_case& c : kHostile) {
    EXPECT_EXIT(parseHostileAndExit(c), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

// Real documents stay well inside: the limits themselves, and predefined
// and character references.
TEST(XmlLimits, DocumentsAtTheLimitsAreRead) {
  struct good_case {
    const char* name;
    std::string text;
    std::size_t textLength;
  };
  const good_case cases[] = {
      {"10,000 attributes", attributes(10000), 0},
      {"elements 1,000 deep", nested(1000), 1},
      {"predefined and character references", "<a>AT&amp;T &#60;&#38;</a>", 7},
  };
  for (const good_case& c : cases) {
    vx_error_list errors;
    vx_xml_document doc(errors);
    EXPECT_TRUE(doc.parseBuffer("good.xml", c.text.data(), c.text.size()))
        << c.name << "\n" << allErrors(errors);
    EXPECT_EQ(doc.getElementText(doc.getRootElement()).size(), c.textLength) << c.name;
  }
}

}  // namespace
}  // namespace vendrax
