// The package launcher: installs the product package or applies a patch as
// the INI file beside the program says ("<program>.ini", section
// "LaunchMSI"), with the property assignments of the command line, a
// verbose log in a dated file of the temporary folder, a question before an
// existing installation is changed, and an optional copy of the log into
// the installed product's folder. Every failure is shown in one message box.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace pkglaunch {

using PropertyMap = std::map<std::u16string, std::u16string>;

// Adds the NAME=value arguments to the map (names trimmed and upper-cased,
// values trimmed; a later one replaces an earlier one; empty arguments are
// skipped). Throws the message text (a wide string) for an option or an
// argument without '='.
void ParseAssignments(const std::vector<std::u16string>& args, PropertyMap& properties);

// The installer command line: NAME="value" for every property in map
// order, separated by blanks; a double quote in a value is doubled.
std::u16string MakeCommandLine(const PropertyMap& properties);

// The local time as "%Y%m%d%H%M%S"; empty when it cannot be formatted.
std::u16string formatTimeStamp(std::time_t when);
// The temporary folder, the prefix and "_" (when the prefix is not empty),
// "install_", the time stamp and ".log".
std::u16string makeLogFilePath(const std::u16string& prefix, std::time_t when);

// The whole program: args are the arguments after the program's name.
// Returns the installer's result (0, 1602, 1641 or 3010), 0 when the user
// declines, -1 after an error box.
int launcherMain(const std::vector<std::string>& args);

}  // namespace pkglaunch
