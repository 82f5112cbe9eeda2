/*
 * Runs the read, write and validate cycles shared by the XML configuration file classes, with the
 * record behind kind_ supplying names, message numbers and the fetch method. An operation makes
 * its own vx_xml_document for its duration and leaves the content below the root to the derived
 * class. Reading goes from a path or web address through a validating parse into a stream reader
 * or readContent. Saving goes through build, then a validation of the written text in memory, and
 * only then to disk.
 */
#include "quorlib/xml/vx_xml_config_file.h"

#include "quorlib/config/url_text.h"
#include "quorlib/config/vx_filesource.h"
#include "quorlib/config/vx_httpurl.h"

namespace vendrax {

vx_xml_config_file::vx_xml_config_file(const vx_xml_file_kind& kind)
    : kind_(&kind), fileName_(kind.defaultFile), schemaFileName_(kind.defaultSchema) {}

vx_xml_config_file::vx_xml_config_file(const vx_xml_file_kind& kind, const std::string& fileName,
                                       const std::string& schemaPath,
                                       const vx_connection_settings* settings)
    : kind_(&kind), fileName_(fileName), schemaFileName_(escapeSpacesInUrl(schemaPath)) {
  if (settings != nullptr) settings_ = *settings;
}

vx_xml_config_file::vx_xml_config_file(const vx_xml_config_file& other)
    : vx_errors(),
      kind_(other.kind_),
      fileName_(other.fileName_),
      schemaFileName_(other.schemaFileName_),
      settings_(other.settings_) {}

// kind_ is not assigned, so the object keeps the kind it was constructed with.
vx_xml_config_file& vx_xml_config_file::operator=(const vx_xml_config_file& other) {
  fileName_ = other.fileName_;
  schemaFileName_ = other.schemaFileName_;
  settings_ = other.settings_;
  return *this;
}

void vx_xml_config_file::setDefaults() {
  clearContent();
  settings_.setDefaults();
  fileName_ = kind_->defaultFile;
  schemaFileName_ = kind_->defaultSchema;
}

// The setters accept empty names, so readFile and saveToFile call this first and the replaced
// names stay in the object.
void vx_xml_config_file::useDefaultNamesWhenEmpty() {
  if (fileName_.empty()) fileName_ = kind_->defaultFile;
  if (schemaFileName_.empty()) schemaFileName_ = kind_->defaultSchema;
}

// The library splits this text at blanks into pairs of namespace and file, so a blank inside the
// schema name would break the pair.
std::string vx_xml_config_file::schemaLocation(const std::string& schemaFile) const {
  return std::string(kind_->nameSpace) + " " + schemaFile;
}

bool vx_xml_config_file::build(vx_xml_document& doc, const std::string& location,
                               bool complete) const {
  vx_xml_node root = doc.createDocument(kind_->root, kind_->nameSpace, kind_->prefix, location,
                                        kind_->majorVersion, "0");
  if (root.isNull() || !doc.isOk()) return false;
  return writeContent(doc, root, complete) && doc.isOk();
}

bool vx_xml_config_file::readFile() {
  clearContent();
  useDefaultNamesWhenEmpty();
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    // The document keeps just a raw pointer to the stream, which lives to the end of this block
    // and so outlasts the parse.
    const std::unique_ptr<vx_xml_content_stream> stream = streamContent();
    doc.streamTo(stream.get());
    const std::string location = schemaLocation(schemaFileName_);
    const int source = getFileSourceType(fileName_.c_str());
    if (source == 3 || source == 4) {
      HttpUrl http(&errors_, &settings_);
      // A failed fetch ends the expression here, and no parse is tried.
      ok = (http.*kind_->fetch)(fileName_) &&
           doc.parseBuffer(kind_->defaultFile, location, http.getText().data(), http.getText().size());
    } else {
      ok = doc.parseFile(fileName_, location);
    }
    // A file that failed its parse keeps no content, as its tree would
    // not have been read.
    if (stream && !ok) clearContent();
    // The tree belongs to doc, so readContent has to run before the block closes.
    ok = ok && (stream ? stream->finish(errors_) : readContent(doc, true));
  }
  // Recorded after the parser's own entries, so the detail comes before the message that names the
  // file.
  if (!ok) errors_.addError(kind_->loadFailed, fileName_.c_str());
  return ok;
}

bool vx_xml_config_file::readFromXmlString(const std::string& text) {
  clearContent();
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    ok = doc.parseBuffer(kind_->defaultFile, text.data(), text.size()) && readContent(doc, false);
  }
  if (!ok) errors_.addError(kind_->loadFailed, "");
  return ok;
}

bool vx_xml_config_file::saveToFile() {
  useDefaultNamesWhenEmpty();
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    const std::string location = schemaLocation(schemaFileName_);
    if (build(doc, location, true)) {
      const std::string failure = doc.validateAgainstSchema(fileName_, location);
      // validateAgainstSchema returns a failed write of the text without recording it, while
      // schema violations go straight to errors_; hence both failure and doc.isOk() are tested
      // before the save.
      if (!failure.empty()) errors_.addError(CFG_XML_LIBRARY_FAILURE, failure.c_str());
      ok = failure.empty() && doc.isOk() && doc.saveToFile(fileName_);
    }
  }
  if (!ok) errors_.addError(kind_->saveFailed, fileName_.c_str());
  return ok;
}

std::string vx_xml_config_file::getXmlString() {
  std::string text;
  bool ok = false;
  {
    vx_xml_document doc(errors_);
    // An empty result from getXmlString means that no exception stopped the write; errors the
    // serializer reported to the handler show up in errors_.
    ok = build(doc, schemaLocation(kind_->defaultSchema), false) && doc.getXmlString(text).empty() &&
         errors_.isOk();
  }
  if (!ok) {
    errors_.addError(kind_->saveFailed, "");
    return std::string();
  }
  return text;
}

std::string vx_xml_config_file::validate() const {
  vx_error_list scratch;
  vx_xml_document doc(scratch);
  const bool useDefault = kind_->validateWithDefaultSchema && schemaFileName_.empty();
  const std::string location = schemaLocation(useDefault ? kind_->defaultSchema : schemaFileName_);
  if (!build(doc, location, true)) return scratch.errorText(1);
  // fileName_ serves here just as the document name in messages; the file itself is not opened.
  const std::string failure = doc.validateAgainstSchema(fileName_, location);
  return failure.empty() ? scratch.errorText(1) : failure;
}

}  // namespace vendrax
