/*
 * Checks user answers, builds the web address and carries values from immediate to deferred
 * actions. The checks throw on a bad value and return nothing otherwise, so callers run them
 * before they use it. An immediate action joins its values with JoinFields and passes the text to
 * ScheduleDeferred; the deferred side takes it apart with CustomActionFields, in the same order
 * and number.
 */
#include "installer/tolvex_msi_ca/action_helpers.h"

#include "installer/msiu/custom_action.h"
#include "installer/msiu/msi_error.h"
#include "installer/msiu/network.h"
#include "installer/msiu/session.h"
#include "installer/pal/utf.h"
#include "quorlib/config/vx_error_list.h"

namespace tolvex_ca {

namespace {

// Characters a virtual directory name may not hold, in the order the user is
// shown them.
constexpr char16_t kVirtualDirForbidden[] = u" <>#%\"{}|\\^[]`;=?/";

}  // namespace

void CheckPathHasNoSpaces(const std::u16string& path) {
  if (path.find(u' ') != std::u16string::npos)
    msiu::ThrowError(PAL::kE_INVALIDARG, u"Path name may not contain spaces: %s", path);
}

void ValidateVirtualDirName(const std::u16string& name) {
  if (name.empty()) throw msiu::MSIError(PAL::kE_INVALIDARG, u"The Tolvex virtual directory name must be specified.");
  // Control characters are tested apart from the forbidden list, since that list is also printed
  // in the message.
  bool control = false;
  for (char16_t c : name) control = control || c < 0x20 || c == 0x7F;
  if (control || name.find_first_of(kVirtualDirForbidden) != std::u16string::npos)
    msiu::ThrowError(PAL::kE_INVALIDARG,
                     u"The Tolvex virtual directory name cannot contain spaces or any of the following: %s",
                     std::u16string(kVirtualDirForbidden));
}

void SetWebUrlProperty(const std::u16string& host, std::uint16_t port, const std::u16string& virtualDir, bool ssl) {
  const std::u16string url = std::u16string(ssl ? u"https://" : u"http://") +
                             msiu::MakeHostPortString(host, port, ssl ? 443 : 80) + u"/" + virtualDir;
  msiu::SetProperty(u"TOLVEX_WEB_URL", url);
}

void LogConfigErrorList(const vendrax::vx_error_list& list) {
  // Entries are numbered from 1, so the count itself is the last index.
  for (int i = 1; i <= list.countErrors(); ++i)
    msiu::LogF(msiu::kLogInfo, u"quorlib [%d:%d] -- %s", list.getErrorSeverity(i), list.getErrorRepeats(i),
               Wide(list.errorText(i)));
}

void LogConfigErrors(const vendrax::vx_errors& object) {
  if (const vendrax::vx_error_list* list = object.getErrorHandler()) LogConfigErrorList(*list);
}

std::u16string JoinFields(std::initializer_list<std::u16string> fields) {
  std::u16string data;
  for (const std::u16string& field : fields) {
    // The address test keeps the place of an empty first field: {"", "a"} becomes "|a", not "a".
    if (!data.empty() || &field != fields.begin()) data += u'|';
    data += field;
  }
  return data;
}

void ScheduleDeferred(const std::u16string& action, const std::u16string& data) {
  // Windows Installer undoes a failed step only with rollback actions that stand before it in the
  // script, so "Rollback" must precede "Exec".
  for (const char16_t* binding : {u"Rollback", u"Exec", u"Commit"}) msiu::DoDeferredAction(action + binding, data);
}

std::vector<std::u16string> CustomActionFields(std::size_t count) {
  std::vector<std::u16string> fields;
  msiu::GetPropertyFields(u"CustomActionData", fields, true, false, u'|');
  if (fields.size() != count) throw msiu::MSIError(PAL::kE_INVALIDARG, u"Missing or incomplete CA data");
  return fields;
}

std::string Narrow(const std::u16string& text) { return PAL::ToNarrow(text); }
std::u16string Wide(const std::string& text) { return PAL::ToWide(text); }

}  // namespace tolvex_ca
