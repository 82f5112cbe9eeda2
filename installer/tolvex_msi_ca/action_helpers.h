// Helpers that several server installer actions share: checks of values the
// user typed in the installer's dialogs, the web address property, the
// configuration classes' messages in the installer log, and the custom-action
// data that an immediate action hands to its deferred action. Failures throw
// msiu::MSIError, which the calling action's frame logs (or, in a dialog's
// action, shows).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vendrax {
class vx_error_list;
class vx_errors;
}  // namespace vendrax

namespace tolvex_ca {

// E_INVALIDARG "Path name may not contain spaces: %s" for a path with a blank.
void CheckPathHasNoSpaces(const std::u16string& path);
// E_INVALIDARG for an empty name or one holding a blank or a character that a
// web address or the web server's configuration would read as syntax.
void ValidateVirtualDirName(const std::u16string& name);
// Sets "TOLVEX_WEB_URL": the scheme, the host with the port when it is not
// the scheme's default, '/' and the virtual directory.
void SetWebUrlProperty(const std::u16string& host, std::uint16_t port, const std::u16string& virtualDir, bool ssl);

// One information line per entry: "quorlib [level:repeats] -- text".
void LogConfigErrorList(const vendrax::vx_error_list& list);
void LogConfigErrors(const vendrax::vx_errors& object);

// The fields joined with '|', the form of custom-action data.
std::u16string JoinFields(std::initializer_list<std::u16string> fields);
// Schedules the deferred action's "Rollback", "Exec" and "Commit" bindings,
// in this order, with the data.
void ScheduleDeferred(const std::u16string& action, const std::u16string& data);
// In a deferred action: the fields of "CustomActionData", which must be
// exactly count ("Missing or incomplete CA data" otherwise).
std::vector<std::u16string> CustomActionFields(std::size_t count);

// The narrow (8-bit) form of a wide text, as the configuration classes take it.
std::string Narrow(const std::u16string& text);
std::u16string Wide(const std::string& text);

}  // namespace tolvex_ca
