/*
 * Decides whether a search request may run, and under which limits, and writes the results back
 * into the request. applySecurityPermissions drives a real run: it reads the security options,
 * sees to it that the run record has a session, gathers the facts into a permission_request and
 * passes them to checkSecurityPermissions. The options come before the session because a faulty
 * file refuses the request without one being opened. Limits flow from the user's tasks into the
 * engine options and from there into the search parameters, while the user id ends up in the
 * form's USERID field.
 */
#include "nph_tolvex/front/permissions.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/jobs/vx_uniquetask.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/config/line_values.h"
#include "quorlib/security/security_places.h"
#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security_options.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

bool isMsms(int searchType) {
  return searchType == search_params::kSequenceQuery || searchType == search_params::kMsms;
}

// The USERID field's number; 0 when the field is empty. A text that is no
// whole number is refused (and gives 0).
int requestedUserId(const form_fields& fields, int job) {
  std::optional<std::int64_t> id = fieldWholeNumber(job, "USERID", fields.value(kFieldUSERID));
  if (!id) return 0;
  // Clamped rather than just cast, so that an id too large for an int cannot wrap round to another
  // user's: 4294967301 would become 5 by a plain cast but gives 2147483647 here.
  return static_cast<int>(std::clamp<std::int64_t>(*id, INT_MIN, INT_MAX));
}

// Replaces the limits named by the user's tasks; true when some was.
bool applyPermittedLimits(const vx_security_session& session, engine_options& options, int& maxExecutionTime) {
  struct limit {
    int task;
    int* value;
  };
  // The pointers lead to the caller's own variables, so a value written in the loop takes effect
  // at once. The execution time is passed separately because it is not part of the engine options.
  const limit limits[] = {
      {kTaskMaxSearchesPerUser, &options.MaxSearchesPerUser}, {kTaskMaxQueries, &options.MaxQueries},
      {kTaskMaxExecutionTime, &maxExecutionTime},             {kTaskMaxVarMods, &options.MaxVarMods},
      {kTaskMaxEtVarMods, &options.MaxEtVarMods},             {kTaskErrTolMaxAccessions, &options.ErrTolMaxAccessions},
  };
  const vx_security_tasks tasks = session.getPermittedTasks();
  bool replaced = false;
  for (const limit& l : limits) {
    const vx_security_task task = tasks.getTaskByID(l.task);
    // A task that comes back with id -1, or one without integer values, leaves the configured
    // limit as it was.
    if (task.getID() == -1) continue;
    const std::vector<int> values = task.getAllIntValues();
    if (values.empty()) continue;
    *l.value = values.front();
    // Set even when the task's value equals the configured one: the result says that a task
    // supplied a limit, not that the limit differs.
    replaced = true;
  }
  // A block of queries never holds more than the query list's room.
  options.MaxQueries = std::min(options.MaxQueries, query_list::kMaxQueries);
  // The cap above also applies to a configured MaxQueries, but lowering it there does not count as
  // a replacement.
  return replaced;
}

}  // namespace

// The checks run in a fixed order and the first failure decides the message. The limits are
// replaced before the user id is checked, so a request refused for another user's id may still
// leave changed options and a changed maxExecutionTime behind.
permission_outcome checkSecurityPermissions(vx_security_session* sessionOrNull, const permission_request& request,
                                            form_fields& fields, engine_options& options, int& maxExecutionTime) {
  const int job = request.job;
  permission_outcome outcome;
  // Overwrites the whole outcome, so a verdict of restricted set earlier does not survive a
  // refusal, and the number returned is the one just reported.
  auto refuse = [&](message_site number, auto... args) {
    error_reporter::report(number, job, args...);
    outcome = {permission_verdict::refused, number.number};
    return outcome;
  };
  if (!request.clusterNode) {
    vx_security_session& session = *sessionOrNull;
    const std::string user = session.getFullUserName();
    const int userId = session.getUserID();
    // Has to come before the general test below, which would match as well and would report the
    // invalid session with its referer and drop the request copy.
    if (!session.isOk() && request.securityEnabled && session.getSessionID() == kCommandLineSessionID) {
      // No one logs in on the command line: the session file is there or
      // can be made, else the search is refused saying why.
      return refuse(ERR_COMMAND_LINE_SESSION_UNUSABLE, session.lastErrorText().c_str());
    }
    if (!session.isOk()) {
      error_reporter::report(ERR_SESSION_INVALID, job, urlEncode(request.referer).c_str(),
                             session.lastErrorText().c_str());
      // With security off the invalid session is only reported and the request goes on with the
      // configured limits. With security on a second message follows, and that one's number is
      // what the outcome carries.
      if (request.securityEnabled) {
        if (request.dropRequestCopy) request.dropRequestCopy();
        return refuse(ERR_SESSION_NO_PRIVILGE, user.c_str(), userId);
      }
    } else {
      const std::string& database = fields.value(kFieldDB);
      const bool msms = isMsms(request.searchType);
      const bool pmf = request.searchType == search_params::kPmf;
      if (!session.canSearchDatabase(database)) {
        return refuse(ERR_SESSION_NO_SEARCH_DB, user.c_str(), userId, database.c_str());
      }
      if (msms && !session.isPermittedTask(kTaskMsmsSearch)) return refuse(ERR_SESSION_NO_MSMS_SEARCH, user.c_str(), userId);
      if (pmf && !session.isPermittedTask(kTaskPmfSearch)) return refuse(ERR_SESSION_NO_PMF_SEARCH, user.c_str(), userId);
      // A search without enzyme needs both tasks. A user who holds neither is told about the
      // search type, since that is tested first.
      if (msms && request.noEnzyme && !session.isPermittedTask(kTaskMsmsNoEnzyme)) {
        return refuse(ERR_SESSION_NO_MSMS_NO_ENZ_SEARCH, user.c_str(), userId);
      }
      if (pmf && request.noEnzyme && !session.isPermittedTask(kTaskPmfNoEnzyme)) {
        return refuse(ERR_SESSION_NO_PMF_NO_ENZ_SEARCH, user.c_str(), userId);
      }
      // Re-searching queries of an earlier search reads its results file.
      if (request.researchedOwner && !session.canResultsFileBeViewed(*request.researchedOwner)) {
        return refuse(ERR_SESSION_NO_PRIVILGE, user.c_str(), userId);
      }
      if (applyPermittedLimits(session, options, maxExecutionTime)) outcome.verdict = permission_verdict::restricted;

      const int requested = requestedUserId(fields, job);
      // For user 12, an empty USERID or "12" passes without any task, while "15" needs
      // kTaskOtherUserId.
      if (requested != 0 && requested != userId && !session.isPermittedTask(kTaskOtherUserId)) {
        return refuse(ERR_SESSION_NO_SPOOF, user.c_str(), userId, requested);
      }
      if (requested == 0) fields.set(kFieldUSERID, std::to_string(userId));
    }
  }
  // Still empty here only on a cluster node or after an invalid session with security off; a valid
  // session has filled the field by now.
  if (!fields.hasValue(kFieldUSERID)) fields.set(kFieldUSERID, "0");
  return outcome;
}

std::optional<vx_security_options> usableSecurityOptions(int job, int* refusal) {
  vx_security_options options;
  if (!options.isOk()) {
    if (refusal) *refusal = ERR_SECURITY_OPTIONS_FAULTY;
    error_reporter::report(ERR_SECURITY_OPTIONS_FAULTY, job, options.getFileName().c_str(),
                           options.describeFaults().c_str());
    return std::nullopt;
  }
  // With security off the users, groups and sessions places are not probed, so an unreadable one
  // does not stop a search.
  if (!options.isSecurityEnabled()) return options;
  if (const std::optional<unreadable_place> place = firstUnreadableSecurityPlace()) {
    if (refusal) *refusal = ERR_SECURITY_PLACE_UNREADABLE;
    error_reporter::report(ERR_SECURITY_PLACE_UNREADABLE, job, place->name.c_str(), place->reason.c_str());
    return std::nullopt;
  }
  return options;
}

permission_outcome applySecurityPermissions(search_request& search, process_data& run,
                                            std::function<void()> dropRequestCopy) {
  permission_request request;
  request.job = search.job;
  request.dropRequestCopy = std::move(dropRequestCopy);
  request.clusterNode = isClusterNode(getCommonClusterConfig());
  if (!request.clusterNode) {
    int refusal = 0;
    const std::optional<vx_security_options> security = usableSecurityOptions(search.job, &refusal);
    if (!security) return {permission_verdict::refused, refusal};
    request.securityEnabled = security->isSecurityEnabled();
    // A session the run already holds is kept. On a cluster node none is opened, so the pointer
    // passed on below may be null.
    if (!run.session()) run.setSession(std::make_unique<vx_security_session>(""));
  }
  request.searchType = search.params.searchType;
  request.researchedOwner = search.researchedOwner;
  request.noEnzyme = search.settings.enzymeKind == search_form_settings::kNoEnzyme;
  const char* referer = std::getenv("HTTP_REFERER");
  request.referer = referer ? referer : "";

  engine_options& options = search.options;
  const permission_outcome outcome =
      checkSecurityPermissions(run.session(), request, search.fields, options, run.maxExecutionTime);
  // Copied only after the check, which may have replaced both limits; copying earlier would leave
  // the search parameters with the configured values.
  search.params.maxVarMods = options.MaxVarMods;
  search.params.maxErrorTolerantVarMods = options.MaxEtVarMods;
  // The order of these tests matters: clusterNode is ruled out before the session is dereferenced,
  // because a node may have none.
  if (outcome.verdict != permission_verdict::refused && !request.clusterNode && run.session()->isOk() &&
      run.userId() != 0) {
    run.updateUniqueTask(vx_uniquetask::kRunning, 0);
  }
  return outcome;
}

}  // namespace vendrax
