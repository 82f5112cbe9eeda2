// The online help's search: rewrites three keys of "htdig.conf" so that the
// index lives in the installed folder and covers the product's web address,
// and builds the index with the htdig programs.
#include <cerrno>
#include <fstream>
#include <sys/stat.h>

#include "installer/tolvex_msi_ca/action_helpers.h"
#include "installer/tolvex_msi_ca/actions.h"
#include "installer/tolvex_msi_ca/replaced_file.h"
#include "installer/msiu/command.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/session.h"
#include "platform/files.h"

namespace tolvex_ca {

namespace {

// Sets up the help search with two pairs of actions, each pair passing its paths and address as
// one packed string whose field order both halves share. The first pair rewrites htdig.conf line
// by line through RewriteLine and replaces the file in one step. The second pair runs the index
// programs with that same htdig.conf, so the rewrite has to come first for the index to cover the
// right address. Failing to rewrite the file is an error, while a failed index program leaves just
// a warning.
constexpr std::uint32_t kCommandTimeoutMs = 600000;  // ten minutes a program

// The line rewritten when it starts (after blanks and tabs) with one of the
// keys, else the line itself.
std::string RewriteLine(const std::string& line, const std::string& databaseFolder, const std::string& webUrl) {
  // The position of the first character that is not a blank or tab decides the match: a key counts
  // when its first occurrence is exactly there. A commented line such as "# start_url:" is
  // therefore kept, since its first character is "#".
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto startsWith = [&](const char* key) { return line.find(key) == first; };
  if (startsWith("database_dir:")) return "database_dir:\t" + databaseFolder;
  if (startsWith("start_url:")) return "start_url:\t" + webUrl + "/home.html";
  // The limit is the bare web address and the start page lies below it, so the start page falls
  // within the limit.
  if (startsWith("limit_urls_to:")) return "limit_urls_to:\t" + webUrl;
  return line;
}

// Gives the permission bits of the existing file, so that its replacement can keep them, or 0644
// when the file can't be examined.
mode_t ModeOf(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0644;
}

}  // namespace

unsigned UpdateHtDigConf(Handle handle) {
  return msiu::RunCustomAction(*handle, u"UpdateHtDigConf", false, [] {
    ScheduleDeferred(u"UpdateHtDigConf",
                     JoinFields({msiu::FormatString(u"[#htdig.conf]"), msiu::GetProperty(u"db", true),
                                 msiu::GetProperty(u"TOLVEX_WEB_URL", true)}));
  });
}

unsigned UpdateHtDigConfDeferred(Handle handle) {
  return msiu::RunCustomAction(*handle, u"UpdateHtDigConfDeferred", false, [] {
    const auto fields = CustomActionFields(3);
    const std::u16string& file = fields[0];
    const ReplacedFile replaced(file);
    // Outside the scheduled run no text is rewritten; the file is left to ReplacedFile to finish.
    if (!msiu::GetMode(installer_model::kRunModeScheduled)) {
      replaced.FinishRun(true);
      return;
    }
    // The text is read from a copy and gathered in memory, so the real file stays as it was until
    // the whole new text is ready.
    msiu::CopyFile(file, file + u".tmp", true);
    msiu::LogF(msiu::kLogInfo, u"Updating htdig configuration file: %s", file);
    const std::string copy = Narrow(msiu::ToForwardSlashes(file + u".tmp"));
    std::ifstream in(copy, std::ios::binary);
    if (!in) msiu::ThrowError(PAL::kE_FAIL, u"Can't open file for reading: %s", file + u".tmp");
    const std::string databaseFolder = Narrow(msiu::ToForwardSlashes(fields[1])), webUrl = Narrow(fields[2]);
    std::string text, line;
    while (std::getline(in, line)) {
      // The file is opened as binary, so a Windows line end leaves a "\r" on the line. It is
      // dropped, and each line is written with "\n" alone, the last one too.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      text += RewriteLine(line, databaseFolder, webUrl) + "\n";
    }
    // The loop ends in the same way at the end of the file and on a read error. Without this test
    // a half-read text would replace the full configuration.
    if (in.bad()) msiu::ThrowError(PAL::kE_FAIL, u"Failed reading file: %s", file + u".tmp");
    const std::string target = Narrow(msiu::ToForwardSlashes(file));
    if (!platform::write_file_atomically(target, text, ModeOf(target)))
      msiu::ThrowError(PAL::kE_FAIL, u"Failed writing file: %s", file);
  });
}

unsigned RebuildHtDigIndex(Handle handle) {
  return msiu::RunCustomAction(*handle, u"RebuildHtDigIndex", false, [] {
    msiu::DoDeferredAction(u"RebuildHtDigIndexExec",
                           JoinFields({msiu::GetProperty(u"htdig", true), msiu::FormatString(u"[#htdig.conf]"),
                                       msiu::FormatString(u"[#htdig.exe]"), msiu::FormatString(u"[#htmerge.exe]"),
                                       msiu::FormatString(u"[#htnotify.exe]"), msiu::FormatString(u"[#htfuzzy.exe]")}));
  });
}

unsigned RebuildHtDigIndexDeferred(Handle handle) {
  return msiu::RunCustomAction(*handle, u"RebuildHtDigIndexDeferred", false, [] {
    const auto fields = CustomActionFields(6);
    if (!msiu::GetMode(installer_model::kRunModeScheduled)) return;
    const std::u16string& folder = fields[0];
    const std::u16string& conf = fields[1];
    // The order matters: htdig collects the pages, afresh because of "-i", htmerge turns the
    // result into the searchable index, and htfuzzy runs once for each of its two word lists.
    const std::vector<std::vector<std::u16string>> commands = {
        {fields[2], u"-i", u"-v", u"-s", u"-c", conf}, {fields[3], u"-v", u"-s", u"-c", conf},
        {fields[4], u"-v", u"-c", conf},               {fields[5], u"-v", u"-c", conf, u"endings"},
        {fields[5], u"-v", u"-c", conf, u"synonyms"}};
    // The name is joined without a separator, so the folder must end with one, as the installer's
    // folder properties do.
    const std::u16string buildLog = folder + u"build.log";
    try {
      RemoveFile(buildLog);
    } catch (const msiu::MSIError&) {
      // An old log that cannot be removed is only appended to.
    }
    // The five commands write to one log, hence the appending. The time limit counts for each
    // command, so together they may take up to fifty minutes.
    msiu::CommandOptions options;
    options.append = true;
    options.timeoutMs = kCommandTimeoutMs;
    options.directory = folder;
    bool failed = false;
    // A command that fails does not keep the later ones from running; the single warning follows
    // after the loop.
    for (const auto& command : commands) {
      try {
        msiu::RunCommand(command, buildLog, options);
      } catch (const msiu::MSIError& error) {
        msiu::LogMSIError(error, msiu::kLogInfo);
        failed = true;
      }
    }
    if (failed)
      msiu::LogMessage(msiu::kLogWarning,
                       u"Rebuilding the help indexes did not complete successfully. The online help text search "
                       u"facility may not function correctly.",
                       false);
  });
}

}  // namespace tolvex_ca
