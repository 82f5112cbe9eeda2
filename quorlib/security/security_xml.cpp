/*
 * Creates, parses and writes the XML documents of the security files. Creating and both ways of
 * parsing use the same schema location, so a written file names the schema it is later validated
 * against. Saving builds the whole text first and touches the disk only when that worked.
 */
#include "quorlib/security/security_xml.h"

#include <sys/stat.h>

#include <utility>

#include "platform/files.h"

namespace vendrax {

namespace {

// Takes every permission bit of other users away from an existing file.
void dropOthersAccess(const std::string& path) {
  // 0644 becomes 0640, while the owner's and group's bits stay. With no file at the path stat
  // fails and nothing is done.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IRWXO) != 0)
    ::chmod(path.c_str(), st.st_mode & 07770);
}

}  // namespace

std::string securitySchemaLocation() {
  return std::string(kSecurityNamespace) + " " + kSecuritySchemaFile;
}

vx_xml_node createSecurityDocument(vx_xml_document& doc, const std::string& rootName) {
  vx_xml_node root = doc.createDocument(rootName, kSecurityNamespace, kSecurityPrefix,
                                        securitySchemaLocation(), "1", "0");
  return doc.isOk() ? root : vx_xml_node();
}

bool parseSecurityFile(vx_xml_document& doc, const std::string& path) {
  return doc.parseFile(path, securitySchemaLocation());
}

bool parseSecurityBuffer(vx_xml_document& doc, const std::string& path, const std::string& bytes) {
  return doc.parseBuffer(path, securitySchemaLocation(), bytes.data(), bytes.size());
}

bool saveSecurityDocument(vx_xml_document& doc, vx_error_list& errors, const std::string& path,
                          std::string* written) {
  std::string content;
  std::string failure = doc.getXmlString(content);
  if (!failure.empty()) {
    errors.addError(CFG_XML_LIBRARY_FAILURE, failure.c_str());
    return false;
  }
  // Done before the write, so that the old file is closed to others even if the write fails.
  dropOthersAccess(path);
  if (!platform::write_file_atomically(path, content, kSecurityFileMode)) {
    errors.addOSError(CFG_FILE_WRITE_FAILED, path.c_str());
    return false;
  }
  dropOthersAccess(path);
  if (written) *written = std::move(content);
  return true;
}

}  // namespace vendrax
