// Shared helpers of the XML tests: a private temporary folder and the paths
// of the shipped schema files and the public unimod database.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "quorlib/xml/vx_xml_document.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

namespace vendrax::test {

inline const std::string kPublicUnimod = "/usr/share/openms/CHEMISTRY/unimod.xml";
inline const std::string kUnimodNs = "http://www.unimod.org/xmlns/schema/unimod_2";

inline std::string unimodSchema() { return test_support::sourceDir() + "/config/unimod_2.xsd"; }
inline std::string quantitationSchema() {
  return test_support::sourceDir() + "/config/quantitation_1.xsd";
}

using temp_folder = test_support::temp_folder;

// The public unimod file, read and validated once (2.4 MB take a moment).
inline const vx_unimod_file& publicUnimod() {
  static vx_unimod_file* file = [] {
    auto* f = new vx_unimod_file();
    f->setFileName(kPublicUnimod);
    f->setSchemaFileName(unimodSchema());
    f->readFile();
    return f;
  }();
  return *file;
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every entry text of a list, one per line, for failure messages.
inline std::string allErrors(const vx_error_list& list) {
  std::string out;
  for (int i = 1; i <= list.countErrors(); ++i) {
    out += std::to_string(list.getErrorNumber(i)) + " " + list.errorText(i) + "\n";
  }
  return out;
}

// The written form of a binding object under a root "r".
template <class T>
std::string written(const T& object) {
  vx_error_list errors;
  vx_xml_document doc(errors);
  vx_xml_node root = doc.createDocument("r", "");
  EXPECT_TRUE(object.toXML(doc, root)) << allErrors(errors);
  std::string text;
  doc.getXmlString(text);
  return text;
}

}  // namespace vendrax::test
