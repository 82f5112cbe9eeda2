#include "quorlib/config/vx_processoroptions.h"

namespace vendrax {

std::string joinNumbers(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) {
    if (!text.empty()) text += ",";
    text += std::to_string(n);
  }
  return text;
}

std::string vx_databaseprocessorset::getProcessorsText() const { return joinNumbers(processors_); }

void vx_databaseprocessorset::clear() {
  name_.clear();
  processors_.clear();
}

vx_processoroptions::vx_processoroptions(const vx_processoroptions& other)
    : vx_sectionproperty(other) {
  *this = other;
}

vx_processoroptions& vx_processoroptions::operator=(const vx_processoroptions& other) {
  if (this == &other) return *this;
  vx_sectionproperty::operator=(other);
  processorSet_ = other.processorSet_;
  sets_.clear();
  for (const auto& set : other.sets_) sets_.push_back(std::make_unique<vx_databaseprocessorset>(*set));
  return *this;
}

void vx_processoroptions::setDefaults() {
  vx_sectionproperty::setDefaults();
  processorSet_.clear();
  sets_.clear();
}

void vx_processoroptions::addProcessor(int n) {
  processorSet_.push_back(n);
  setPropertyValue("ProcessorSet", joinNumbers(processorSet_));
}

void vx_processoroptions::addDatabaseProcessorSet(const vx_databaseprocessorset& set) {
  sets_.push_back(std::make_unique<vx_databaseprocessorset>(set));
  setPropertyValue(set.getDatabaseName(), set.getProcessorsText());
}

void vx_processoroptions::clearProcessorSet() {
  processorSet_.clear();
  removeProperty("ProcessorSet");
}

void vx_processoroptions::clearDatabaseProcessorSets() {
  for (const auto& set : sets_) removeProperty(set->getDatabaseName());
  sets_.clear();
}

}  // namespace vendrax
