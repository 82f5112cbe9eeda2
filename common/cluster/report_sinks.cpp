/*
 * Connects the message reporter to the outputs a cluster program uses. Registration hands over
 * functions and paths; the reporter then calls the cluster log sink itself, which asks the
 * reporter for its path at each message.
 */
#include "common/cluster/report_sinks.h"

#include "common/bridge/common_config.h"
#include "common/cluster/m_socket.h"
#include "common/cluster/mail.h"
#include "common/messages/error_reporter.h"
#include "common/messages/log_append.h"
#include "common/messages/message_catalogue.h"
#include "common/messages/message_format.h"
#include "common/messages/printable_text.h"
#include "common/sys/monitor_log.h"

namespace vendrax {

void clusterLogSink(const dispatched_report& report) {
  // Messages of other classes leave here, so this log gets nothing of them.
  if (!(report.messageClass->flags & MSG_FLAG_NEVER_THROTTLE)) return;
  appendToLogFile(error_reporter::logPaths().clusterLog,
                  formatText("%s Job %5d  %s %d - %s\n", report.time.c_str(), report.job, report.source.c_str(),
                             report.line, printableText(report.text).c_str()),
                  false);
}

void registerReportSinks() {
  error_reporter::setAlertSink(mailAlertSink);
  error_reporter::setSink(sink_place::monitorLog, monitorLogSink);
  error_reporter::setSink(sink_place::clusterLog, clusterLogSink);
  error_reporter::setFatalClosingStep(closeSocketLibrary);
  // This replaces the paths as a set, so all three are passed together.
  error_reporter::setLogPaths({getCommonErrorLogFile(), getCommonMonitorLogFile(), getCommonIPCLogFile()});
}

}  // namespace vendrax
