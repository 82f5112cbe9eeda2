// The program's fatal-error hooks. The reporter calls the installed hook once,
// with the message number, just before it ends the process for a message
// whose class ends the search. The program's entry installs fatalErrorHook at
// its start and replaces it by taskFatalErrorHook once the unique task given
// with --taskID is open and accepted. Both read what the search holds from
// the process's fatal_hook_context, which the search keeps up to date.
#pragma once

#include <string>

namespace vendrax {

struct job_entry;
class vx_uniquetask;

struct fatal_hook_context {
  // This search's entry in the mapped control file; it must stay mapped
  // while set (null: no entry).
  job_entry* jobEntry = nullptr;
  // The unique task, created with new; taskFatalErrorHook deletes it.
  vx_uniquetask* task = nullptr;
  std::string resultsFile;
  int jobNumber = 0;
  // User id of the security session; 0 without a session.
  int userId = 0;
  // This computer's role in the cluster as read from "iam.dat" by the
  // configuration bridge: -1 the master, 0 a node, -2 not known.
  int clusterRole = -2;
};

fatal_hook_context& fatalHookContext();

// When the cluster is enabled (Cluster section of the common configuration)
// and this computer's role is 0 or more, marks the search's running job entry
// crashed: end time now, status 8. Otherwise nothing.
void fatalErrorHook(int number);

// Marks the open task failed (status 5, the number as its error number),
// deletes it, then does what fatalErrorHook does.
void taskFatalErrorHook(int number);

}  // namespace vendrax
