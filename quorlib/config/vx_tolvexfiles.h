// The Files section: the names of the other configuration files. Its values
// are always the built-in defaults; the section's lines, when the file has
// one, are kept only so that a rewrite of the main file does not lose them.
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

  // Set when the main file held a Files section (its lines are written back).
  bool isSectionAvailable() const { return present_; }
  void setSectionAvailable(bool flag) { present_ = flag; }

  std::string getModFileName() const { return modFile_; }
  std::string getEnzymesFileName() const { return enzymesFile_; }
  std::string getFreqsFileName() const { return freqsFile_; }
  std::string getNodeListFileName() const { return nodeListFile_; }
  void setModFileName(const std::string& name) { modFile_ = name; }
  void setEnzymesFileName(const std::string& name) { enzymesFile_ = name; }
  void setFreqsFileName(const std::string& name) { freqsFile_ = name; }
  void setNodeListFileName(const std::string& name) { nodeListFile_ = name; }

 private:
  bool present_ = false;
  std::string modFile_;
  std::string enzymesFile_;
  std::string freqsFile_;
  std::string nodeListFile_;
};

}  // namespace vendrax
