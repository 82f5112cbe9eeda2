// What a cluster node keeps of its own when a master replicates the main
// configuration. Every node holds the cluster secret, so whoever proved it
// may send a node its "tolvex.dat": the node takes from it what a search
// must hold alike on every computer (the databases, the parse and taxonomy
// rules, the options that change a result) and keeps its own values of all
// that names its own files, programs, mail, logs, processors and role (the
// Options keys of kNodeOwnedOptions, the sections of kNodeOwnedSections).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vendrax {

class vx_datfile;

// The Options keys a node keeps: the paths it writes or reads, the programs
// it runs, its mail and web addresses, its proxy and the owners and modes
// of its files. An Options key that names a place a program writes belongs
// here: the node takes no master's value of it, and checks no place its
// own values name (writtenPathOutside).
inline constexpr const char* kNodeOwnedOptions[] = {
    // Files and folders of the computer.
    "SaveLastQueryAsc", "SaveEveryLastQueryAsc", "LastQueryAscFile", "ErrorLogFile", "SearchLogFile",
    "MonitorLogFile", "InterFileBasePath", "InterFileRelPath", "TestDirectory", "TolvexControlFile",
    "TolvexNodeControlFile", "TolvexJobIdFile", "GetSeqJobIdFile", "MonitorPidFile", "MailTempFile",
    "LogoImageFile", "UnixDirPerm", "UnixWebUserGroup", "NTMonitorGroup", "NTIUserGroup",
    // Programs it runs.
    "TolvexCmdLine", "ResultsPerlScript", "NoResultsScript", "sendmailPath",
    // Mail, web addresses and the proxy.
    "EmailUsersEnabled", "EmailErrorsEnabled", "MailTransport", "EmailService", "EmailPassword", "EmailProfile",
    "EmailFromUser", "EmailFromTextName", "EmailTimeOutPeriod", "MonitorEmailCheckFreq", "ErrMessageEmailTo",
    "ResultsFullURL", "TaxBrowserURL", "proxy_server", "proxy_username", "proxy_password",
};

// The sections a node keeps whole, by the names the configuration reader
// knows their headers by: its processors, its cluster settings and role,
// its scheduled tasks.
inline constexpr const char* kNodeOwnedSections[] = {"Processor", "Cluster", "Cron"};

// The most bytes of a main configuration a node takes from a master.
inline constexpr std::size_t kMaxMasterConfigurationBytes = std::size_t{1} << 24;

// The configuration a node holds once a master sent it master: the master's
// text, with each section of kNodeOwnedSections and each Options line read
// as a key of kNodeOwnedOptions (the configuration reader's own rule: the
// key a line begins with) replaced, in place, by the node's own (from own;
// none when the node has no file, so that the built-in values hold; its
// own lines that an earlier merge left inside another section of own, a
// line of one word heading one of its sections or Options, are found
// there). What
// the node holds that the master's file lacks follows at its end, after an
// end line closing a section the master's text leaves open there. A text
// equal to the node's own in what the node keeps comes back unchanged.
// nullopt when the master's text holds a line the reader does not read
// whole (a NUL byte, a line too long), after which the reader reads
// nothing.
std::optional<std::string> withNodeSettings(std::string_view master, std::optional<std::string_view> own);

// The first database of the configuration whose file does not lie beneath
// home on disk (its preparation writes beside it): a relative path read
// from the program folder one step below home, the links of each part of
// it that exists followed, and home resolved alike. As the key that names
// it ("Databases yeast"); nullopt when every one lies beneath home. The
// places the node's own options name are the node's and not looked at:
// every Options key naming a place a program writes is a key of
// kNodeOwnedOptions, which a master's file never sets.
std::optional<std::string> writtenPathOutside(vx_datfile& config, const std::string& home);

}  // namespace vendrax
