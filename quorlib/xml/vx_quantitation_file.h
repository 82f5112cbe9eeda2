// The quantitation methods file in memory: a list of methods read with
// schema validation, found by name, changed, and written back.
#pragma once

#include <string>

#include "quorlib/xml/tqm_types.h"
#include "quorlib/xml/vx_xml_config_file.h"

namespace vendrax {

// The target namespace of the quantitation schema, version 1.
extern const char kQuantitationNamespace[];

// Keeps the methods in one owned list, in the order they were read or added. The pointers handed
// out belong to that list: they end when the method is deleted, the list cleared or the file
// object assigned to.
class vx_quantitation_file : public vx_xml_config_file {
 public:
  vx_quantitation_file();
  // Reads the file at once, so the methods are there, if reading succeeded, when the constructor
  // returns.
  vx_quantitation_file(const std::string& fileName, const std::string& schemaPath,
                       const vx_connection_settings* settings);
  vx_quantitation_file(const vx_quantitation_file& other) = default;
  vx_quantitation_file& operator=(const vx_quantitation_file& other) = default;
  ~vx_quantitation_file() override = default;
  void assignFrom(const vx_quantitation_file& other) { *this = other; }

  int getNumberOfMethods() const { return methods_.count(); }
  tqm_methodType* getMethodByNumber(int index) const { return methods_.get(index); }
  tqm_methodType* getMethodByName(const std::string& name) const { return methods_.find(name); }
  // Assigns into the existing object, so pointers to this method stay valid and show the new
  // values.
  bool replaceMethodByNumber(int index, const tqm_methodType& method) {
    return methods_.set(index, method);
  }
  bool replaceMethodByName(const std::string& name, const tqm_methodType& method) {
    return methods_.setByName(name, method);
  }
  // Stores a copy and does not look for an equal name; among duplicates, the functions by name
  // reach the first.
  void addMethod(const tqm_methodType& method) { methods_.add(method); }
  bool deleteMethodByNumber(int index) { return methods_.remove(index); }
  bool deleteMethodByName(const std::string& name) { return methods_.removeByName(name); }
  void clearMethods() { methods_.clear(); }

 private:
  // readContent appends to the list, so old methods must be cleared before a new reading or they
  // would stay in front.
  void clearContent() override { methods_.clear(); }
  bool readContent(vx_xml_document& doc, bool complete) override;
  bool writeContent(vx_xml_document& doc, vx_xml_node root, bool complete) const override;

  binding::owned_list<tqm_methodType> methods_;
};

}  // namespace vendrax
