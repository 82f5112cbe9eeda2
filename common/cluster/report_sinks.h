// The sinks of the message reporter beyond its own, and their registration.
#pragma once

namespace vendrax {

struct dispatched_report;

// The reporter's sink of the cluster communication log: for a message whose
// class is never throttled, appends
//   "<ctime> Job %5d  <source> <line> - <text>"
// and a line end to the cluster log path handed to the reporter, with the
// control characters of the text escaped.
void clusterLogSink(const dispatched_report& report);

// Called once by a program's entry before it reports anything: puts the
// administrator mail, the monitor log and the cluster communication log at
// their places among the reporter's sinks, makes closing the socket layer the
// last step of the fatal path, and hands the reporter the log paths of the
// common configuration copy (its defaults until setCommonConfig runs, which
// hands them again).
void registerReportSinks();

}  // namespace vendrax
