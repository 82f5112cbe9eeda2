// The security permissions of one search request: whether the logged-in
// user may run the search the form asks for (database, search type, a
// search without enzyme, a search under another user id), and the limits
// the user's permitted tasks set in place of the configured options.
//
// With security off every check passes and no limit changes (the session
// answers every permission with yes and holds no tasks). A session that is
// not valid while security is on is refused: its user is not logged in,
// whatever tasks a stale session file may still list. On a cluster node
// nothing is checked: the master already did.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "quorlib/security/vx_security_options.h"

namespace vendrax {

class form_fields;
class process_data;
class vx_security_session;
struct engine_options;
struct search_request;

// The security tasks the request's permissions read.
enum security_task_id : int {
  kTaskPmfSearch = 1,
  kTaskMsmsSearch = 2,
  kTaskMsmsNoEnzyme = 3,
  kTaskPmfNoEnzyme = 4,
  kTaskMaxSearchesPerUser = 5,
  kTaskMaxQueries = 7,
  kTaskMaxExecutionTime = 8,
  kTaskMaxVarMods = 11,
  kTaskMaxEtVarMods = 12,
  kTaskOtherUserId = 22,
  kTaskErrTolMaxAccessions = 50,
};

// What the check needs to know of the request.
struct permission_request {
  bool clusterNode = false;      // this computer is a node of a cluster
  bool securityEnabled = false;  // the security options switch security on
  int searchType = 0;            // search_params: 0 PMF, 1 SQ, 2 MIS
  bool noEnzyme = false;         // the validated form chose no enzyme
  std::string referer;           // HTTP_REFERER, for the login link
  // The owner of an earlier results file the request re-searches
  // (search_request::researchedOwner): the user must be let see that file.
  std::optional<int> researchedOwner;
  int job = 0;  // the job number of the messages
  // Called before the request is refused because no user is logged in:
  // such a request keeps nothing of its body (a known user's refused
  // request keeps it). May be empty.
  std::function<void()> dropRequestCopy;
};

enum class permission_verdict {
  allowed,     // every check passed and no limit changed
  restricted,  // every check passed; the user's tasks replaced some limits
  refused,     // a numbered message refused the request
};

struct permission_outcome {
  permission_verdict verdict = permission_verdict::allowed;
  int message = 0;  // the refusing message's number
};

// Checks the request against the session (everything that needs no process-wide
// object): reports each refusal (messages 440 and 442 for a session that is
// not valid, 443 to 447 for the database, search type and enzyme, 442 for
// re-searching a results file the user may not see (the session's
// canResultsFileBeViewed with its owner), 449 for another user id) and
// stops at the first; replaces MaxSearchesPerUser,
// MaxQueries, MaxVarMods, MaxEtVarMods and ErrTolMaxAccessions of the
// options and maxExecutionTime by the first integer value of the user's
// tasks 5, 7, 11, 12, 50 and 8; sets the USERID field to the session's user
// id when it names none, or "0" when nothing else set it.
// The session may be null only on a cluster node.
permission_outcome checkSecurityPermissions(vx_security_session* session, const permission_request& request,
                                            form_fields& fields, engine_options& options, int& maxExecutionTime);

// The security options file as a search reads it: a file that could not be
// read or holds faults is reported with its own message (519: the file and
// what is wrong with it) and gives none. Such a file leaves security on,
// and every session opened under it would otherwise be refused as not
// logged in (440, 442), the command line's too. With security on, a users
// or groups file that is there but cannot be read, or a sessions folder
// that cannot be read, is reported the same way (528: the file or folder
// and why) and gives none. *refusal (when given) receives the number of the
// refusing message.
std::optional<vx_security_options> usableSecurityOptions(int job, int* refusal = nullptr);

// The same for the request: first the security options (a faulty file
// refuses the request with message 519, see usableSecurityOptions); then
// the session of the run record (opened here from the empty id when the
// run has none), the request's form fields, search type and options, and
// the run record's time limit; copies the variable modification limits
// into the search parameters; and records the user id in the unique task
// of the run when the request is let through.
// dropRequestCopy is called before a refusal of a request that no logged-in
// user made.
permission_outcome applySecurityPermissions(search_request& search, process_data& run,
                                            std::function<void()> dropRequestCopy);

}  // namespace vendrax
