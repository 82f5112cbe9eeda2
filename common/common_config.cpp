#include "common/common_config.h"

namespace vendrax {

// The sections' defaults, in force until the program's entry hands over the
// main configuration file's sections.
std::string getCommonErrorLogFile() { return "../logs/errorlog.txt"; }
std::string getCommonMonitorLogFile() { return "../logs/monitor.log"; }
std::string getCommonIPCLogFile() { return "../logs/IPC.log"; }

}  // namespace vendrax
