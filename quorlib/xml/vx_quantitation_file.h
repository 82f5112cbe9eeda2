// The quantitation methods file in memory: a list of methods read with
// schema validation, found by name, changed, and written back.
#pragma once

#include <string>

#include "quorlib/config/vx_connection_settings.h"
#include "quorlib/config/vx_error_list.h"
#include "quorlib/xml/tqm_types.h"

namespace vendrax {

// The target namespace of the quantitation schema, version 1.
extern const char kQuantitationNamespace[];

class vx_quantitation_file : public vx_errors {
 public:
  vx_quantitation_file();
  vx_quantitation_file(const std::string& fileName, const std::string& schemaPath,
                       const vx_connection_settings* settings);
  vx_quantitation_file(const vx_quantitation_file& other);
  vx_quantitation_file& operator=(const vx_quantitation_file& other);
  ~vx_quantitation_file() override;
  void assignFrom(const vx_quantitation_file& other);
  void setDefaults();

  void setFileName(const std::string& name) { fileName_ = name; }
  std::string getFileName() const { return fileName_; }
  void setSchemaFileName(const std::string& name) { schemaFileName_ = name; }
  std::string getSchemaFileName() const { return schemaFileName_; }
  vx_connection_settings getConnectionSettings() const { return settings_; }

  int getNumberOfMethods() const { return methods_.count(); }
  tqm_methodType* getMethodByNumber(int index) const { return methods_.get(index); }
  tqm_methodType* getMethodByName(const std::string& name) const { return methods_.find(name); }
  bool replaceMethodByNumber(int index, const tqm_methodType& method) {
    return methods_.set(index, method);
  }
  bool replaceMethodByName(const std::string& name, const tqm_methodType& method) {
    return methods_.setByName(name, method);
  }
  void addMethod(const tqm_methodType& method) { methods_.add(method); }
  bool deleteMethodByNumber(int index) { return methods_.remove(index); }
  bool deleteMethodByName(const std::string& name) { return methods_.removeByName(name); }
  void clearMethods() { methods_.clear(); }

  bool readFile();
  bool readFromXmlString(const std::string& text);
  bool saveToFile();
  std::string getXmlString();
  std::string validate() const;

 private:
  std::string schemaLocation(const std::string& schemaFile) const;
  bool build(vx_xml_document& doc, const std::string& location) const;
  bool readMethods(vx_xml_document& doc);

  binding::owned_list<tqm_methodType> methods_;
  std::string fileName_ = "quantitation.xml";
  std::string schemaFileName_ = "quantitation_1.xsd";
  vx_connection_settings settings_;
};

}  // namespace vendrax
