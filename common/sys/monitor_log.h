// The monitor log: the file the database preparation and the administrator
// watch for the notable events of the searches.
#pragma once

namespace vendrax {

struct dispatched_report;

// The reporter's sink of the monitor log: for a message whose class goes to
// the monitor log, appends "<ctime> - <text>" and a line end to the monitor
// log path handed to the reporter, with control characters, '<' and '>' of
// the text escaped.
void monitorLogSink(const dispatched_report& report);

}  // namespace vendrax
