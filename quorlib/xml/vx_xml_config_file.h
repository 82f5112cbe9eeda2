// What the XML configuration files (unimod, quantitation) have in common: a
// file name that is a local path or a web-server address, a schema file
// name, the connection settings for a fetch, and the cycle of reading with
// schema validation, writing a validated file, writing a text and validating
// in memory. A derived class describes its kind of file and supplies the
// content below the root.
#pragma once

#include <memory>
#include <string>

#include "quorlib/config/vx_connection_settings.h"
#include "quorlib/config/vx_error_list.h"
#include "quorlib/xml/vx_xml_document.h"

namespace vendrax {

class HttpUrl;

// Takes the content of a validated file as the file streams past.
class vx_xml_content_stream : public vx_xml_element_sink {
 public:
  virtual ~vx_xml_content_stream() = default;
  // After a parse without errors: whether the content is whole; a failure
  // is recorded in the list.
  virtual bool finish(vx_error_list& errors) = 0;
};

// One kind of XML configuration file.
struct vx_xml_file_kind {
  const char* defaultFile;    // also the document name of a fetched or text buffer
  const char* defaultSchema;
  const char* nameSpace;      // first half of the schema location
  const char* root;           // the root element's name
  const char* prefix;         // its prefix, "" for none
  const char* majorVersion;
  config_message_number loadFailed;
  config_message_number saveFailed;
  bool (HttpUrl::*fetch)(const std::string& address);  // a web-server address
  // Whether validate() takes the default schema for an empty schema name;
  // otherwise it uses the name as it stands.
  bool validateWithDefaultSchema;
};

class vx_xml_config_file : public vx_errors {
 public:
  ~vx_xml_config_file() override = default;

  // Empties the content, resets the connection settings and both names.
  virtual void setDefaults();

  void setFileName(const std::string& name) { fileName_ = name; }
  std::string getFileName() const { return fileName_; }
  void setSchemaFileName(const std::string& name) { schemaFileName_ = name; }
  std::string getSchemaFileName() const { return schemaFileName_; }
  vx_connection_settings getConnectionSettings() const { return settings_; }

  // Reads the named file (or fetches it) with schema validation; a failure
  // records the kind's load message with the file name. Content read before
  // a failure stays.
  bool readFile();
  // Reads a text without validation; parts of the content may be absent.
  bool readFromXmlString(const std::string& text);
  // Writes the whole document; the file is replaced only by a complete
  // document that passed validation.
  bool saveToFile();
  // The document as text with the default schema in its location, or empty
  // (and the kind's save message) on failure.
  std::string getXmlString();
  // Builds the document and validates it in memory on a scratch list: the
  // first message, empty when valid. The own error list is not touched.
  std::string validate() const;

 protected:
  // Copies carry no error entries; assignment keeps the own ones. Only a
  // file of the same kind copies (through the derived class).
  vx_xml_config_file(const vx_xml_config_file& other);
  vx_xml_config_file& operator=(const vx_xml_config_file& other);
  explicit vx_xml_config_file(const vx_xml_file_kind& kind);
  // The file name, the schema path with blanks escaped, a copy of the
  // settings when given. The derived constructor then reads the file.
  vx_xml_config_file(const vx_xml_file_kind& kind, const std::string& fileName,
                     const std::string& schemaPath, const vx_connection_settings* settings);

  // The content below the root. complete: reading a validated file, where
  // every part must be present, or writing every part even when empty.
  virtual void clearContent() = 0;
  virtual bool readContent(vx_xml_document& doc, bool complete) = 0;
  virtual bool writeContent(vx_xml_document& doc, vx_xml_node root, bool complete) const = 0;
  // A reader that takes the content of a validated file as it streams
  // past, in place of reading it from the file's tree (readContent with
  // complete); null: the tree is built and read.
  virtual std::unique_ptr<vx_xml_content_stream> streamContent() { return nullptr; }

 private:
  std::string schemaLocation(const std::string& schemaFile) const;
  bool build(vx_xml_document& doc, const std::string& location, bool complete) const;
  void useDefaultNamesWhenEmpty();

  const vx_xml_file_kind* kind_;
  std::string fileName_;
  std::string schemaFileName_;
  vx_connection_settings settings_;
};

}  // namespace vendrax
