// Readers and writers of the Processors and Cron sections of the main
// configuration file. Every line stays stored as read, so a line that fails is
// written back unchanged; the sections read their typed values themselves.
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

// --- Processors

bool vx_datfile::readProcessorSection(vx_filesource& source) {
  processorOptions_.setSectionAvailable(true);
  return readPropertyLines(source, processorOptions_, [this](const std::string& line) {
    processorOptions_.readLine(line, databases_, errors_, fileName_);
  });
}

void vx_datfile::writeProcessorSection(std::FILE* file) {
  writePropertyLines(file, "Processor", processorOptions_);
}

// --- Cron

bool vx_datfile::readCronSection(vx_filesource& source) {
  cronOptions_.setSectionAvailable(true);
  return readPropertyLines(source, cronOptions_, [this](const std::string& line) {
    cronOptions_.readLine(line, errors_, fileName_);
  });
}

void vx_datfile::writeCronSection(std::FILE* file) { writePropertyLines(file, "Cron", cronOptions_); }

}  // namespace vendrax
