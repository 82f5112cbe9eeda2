// What every security file shares: the security namespace and its prefix,
// the schema the files are validated against, and how a security document
// is created and written.
#pragma once

#include <string>
#include <sys/types.h>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/xml/vx_xml_document.h"

namespace vendrax {

inline constexpr const char* kSecurityNamespace =
    "http://www.tolvex.org/xmlns/schema/tolvex_security_1_0";
inline constexpr const char* kSecurityPrefix = "tss";
inline constexpr const char* kSecuritySchemaFile = "../config/tolvex_security_1_0.xsd";

// Security files (task list, options, users, groups, sessions) can be read
// by the owner and the product's group and written by the owner; never by
// other users.
inline constexpr mode_t kSecurityFileMode = 0640;

// The namespace URI, one blank and the schema file.
std::string securitySchemaLocation();

// A new document whose root is "tss:" + rootName in the security namespace,
// version 1.0. Null when the XML layer failed (recorded by the document).
vx_xml_node createSecurityDocument(vx_xml_document& doc, const std::string& rootName);

// Parses a security file with validation against the security schema.
bool parseSecurityFile(vx_xml_document& doc, const std::string& path);
// The same for the bytes of the file at path, already read.
bool parseSecurityBuffer(vx_xml_document& doc, const std::string& path, const std::string& bytes);

// Writes the document built in doc to path: pretty-printed with CR LF line
// ends, through a temporary file that replaces the old file only when it is
// complete. The file gets kSecurityFileMode; an existing file that others
// could read or write loses that access. A failure is recorded in errors
// (the XML layer's text, or the system's for the write) and gives false.
// written, when given, receives the bytes written.
bool saveSecurityDocument(vx_xml_document& doc, vx_error_list& errors, const std::string& path,
                          std::string* written = nullptr);

}  // namespace vendrax
