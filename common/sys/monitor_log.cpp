/*
 * Appends one timestamped line to the monitor log for a report whose message class carries the
 * monitor flag, and leaves other reports without a trace there.
 */
#include "common/sys/monitor_log.h"

#include "common/messages/error_reporter.h"
#include "common/messages/log_append.h"
#include "common/messages/message_catalogue.h"
#include "common/messages/printable_text.h"

namespace vendrax {

void monitorLogSink(const dispatched_report& report) {
  if (!(report.messageClass->flags & MSG_FLAG_MONITOR_LOG)) return;
  appendToLogFile(error_reporter::logPaths().monitorLog,
                  report.time + " - " + printableText(report.text, true) + "\n", false);
}

}  // namespace vendrax
