// The Files section: the names of the other configuration files. Its values
// are always the built-in defaults: the main file's reader does not read the
// section (it keeps its text, see vx_datfile) and nothing writes it.
#pragma once

#include <string>

#include "quorlib/config/vx_customproperty.h"

namespace vendrax {

class vx_tolvexfiles : public vx_customproperty {
 public:
  vx_tolvexfiles();
  vx_tolvexfiles(const vx_tolvexfiles&) = default;
  vx_tolvexfiles& operator=(const vx_tolvexfiles&) = default;
  ~vx_tolvexfiles() override = default;

  // Removes the lines and restores the four default names.
  virtual void setDefaults();

  std::string getModFileName() const { return modFile_; }
  std::string getEnzymesFileName() const { return enzymesFile_; }
  std::string getFreqsFileName() const { return freqsFile_; }
  std::string getNodeListFileName() const { return nodeListFile_; }
  void setModFileName(const std::string& name) { modFile_ = name; }
  void setEnzymesFileName(const std::string& name) { enzymesFile_ = name; }
  void setFreqsFileName(const std::string& name) { freqsFile_ = name; }
  void setNodeListFileName(const std::string& name) { nodeListFile_ = name; }

 private:
  std::string modFile_;
  std::string enzymesFile_;
  std::string freqsFile_;
  std::string nodeListFile_;
};

}  // namespace vendrax
