/*
 * Frames the running of a custom action and writes its log lines. RunCustomAction opens a context,
 * calls the body, turns an exception into a log line and a failure result, and closes the context
 * again. The logging functions take the session, name and mode from that one shared context, which
 * has no lock, so they work only between opening and closing. A cancel seen while logging is
 * remembered there and decides the result at the end.
 */
#include "installer/msiu/custom_action.h"

#include <new>

#include "installer/model/desktop.h"
#include "installer/model/record.h"
#include "installer/pal/exception.h"
#include "installer/pal/windows_error.h"

namespace msiu {

namespace {

constexpr unsigned kMbOkIconError = 0x10;
constexpr int kReplyCancel = 2;
constexpr std::size_t kLogNameCapacity = 32;

// The context of the running action, as the custom-action kit keeps it.
struct Context {
  // Borrowed from the caller, who must keep the session alive while the action runs; null means
  // that no action is running.
  installer_model::Session* session = nullptr;
  std::u16string logName;
  bool uiMode = false;
  // Set by LogMessage and read by FinalizeCustomAction; it does not interrupt the body.
  bool cancelled = false;
};

Context context;

std::u16string Prefixed(const std::u16string& text, bool prefix) {
  if (!prefix || context.logName.empty()) return text;
  return context.logName + u":  " + text;
}

}  // namespace

void InitializeCustomAction(installer_model::Session& session, const std::u16string& name, bool uiMode) {
  // The longest name accepted has 31 characters. The check comes before the assignment, so a
  // refused name leaves the context as it was.
  if (name.size() >= kLogNameCapacity)
    throw MSIError(static_cast<PAL::HRESULT>(0x8007007A), u"Call to WcaInitialize() failed");
  context = Context{&session, name, uiMode, false};
}

unsigned FinalizeCustomAction(unsigned result) {
  // Read before the reset below. A cancel outranks the result passed in, so 0 and 1603 both become
  // 1602.
  const bool cancelled = context.cancelled;
  context.session = nullptr;
  context.cancelled = false;
  return cancelled ? installer_model::kErrorInstallUserExit : result;
}

installer_model::Session& InstallSession() {
  if (context.session == nullptr) throw MSIError(PAL::kE_UNEXPECTED, u"No custom action is running");
  return *context.session;
}

unsigned RunCustomAction(installer_model::Session& session, const std::u16string& name, bool uiMode,
                         const std::function<void()>& body) {
  // An action that runs another (an immediate action doing an immediate
  // action) gets its own context back afterwards.
  const Context outer = context;
  unsigned result = 0;
  try {
    // Inside the try, so a name that is too long ends as 1603 instead of an exception to the
    // caller.
    InitializeCustomAction(session, name, uiMode);
    body();
  } catch (const MSIError& error) {
    // Logging has to come before FinalizeCustomAction, which clears the session the line is
    // written to. The reply to this line counts as well: Cancel turns the 1603 into 1602.
    LogMSIError(error, kLogFatal);
    result = installer_model::kErrorInstallFailure;
  } catch (const PAL::WindowsError& error) {
    LogComError(installer_model::ComError(PAL::HResultFromWin32(error.GetCode())), kLogFatal);
    result = installer_model::kErrorInstallFailure;
  } catch (const PAL::Exception& error) {
    LogMessageNoThrow(error.GetMessage(), kLogFatal);
    result = installer_model::kErrorInstallFailure;
  } catch (const installer_model::AtlException& error) {
    LogComError(installer_model::ComError(error.Code()), kLogFatal);
    result = installer_model::kErrorInstallFailure;
  } catch (const installer_model::ComError& error) {
    LogComError(error, kLogFatal);
    result = installer_model::kErrorInstallFailure;
  } catch (const std::bad_alloc&) {
    LogComError(installer_model::ComError(PAL::kE_OUTOFMEMORY), kLogFatal);
    result = installer_model::kErrorInstallFailure;
  } catch (...) {
    // Stops whatever the handlers above did not match, so the caller gets a result code in place
    // of an exception.
    LogMessageNoThrow(u"Unhandled exception", kLogFatal);
    result = installer_model::kErrorInstallFailure;
  }
  result = FinalizeCustomAction(result);
  // With no outer action the context stays closed. Otherwise the inner action's cancel reaches the
  // outer one only through the returned 1602.
  if (outer.session != nullptr) context = outer;
  return result;
}

void LogMessage(int type, const std::u16string& text, bool prefix) {
  if (type != kLogFatal && type != kLogError && type != kLogWarning && type != kLogInfo)
    throw MSIError(PAL::kE_INVALIDARG, u"Invalid message type");
  installer_model::Session& session = InstallSession();
  const std::u16string line = Prefixed(text, prefix);
  if (context.uiMode) {
    // Only kLogFatal opens a box; kLogError just sets the property. The box shows the bare text,
    // since the action's name is already its title.
    if (type == kLogFatal) installer_model::Desktop::Instance().ShowMessageBox(text, context.logName, kMbOkIconError);
    // The session refuses only a property without a name.
    session.SetProperty(u"VendraxLastDoActionLogMsg", line);
    return;
  }
  // The line is the argument of the format "[1]", so that nothing in it is
  // resolved as a reference.
  installer_model::Record record(1);
  // Field 0 of an installer record is its format, and [1] there stands for field 1.
  record.SetString(0, u"[1]");
  record.SetString(1, line);
  const int reply = session.ProcessMessage(type, record);
  if (reply == -1) throw MSIError(PAL::kE_FAIL, u"Failed to process message record");
  // Only noted: the caller carries on, and the action ends with 1602 once it is finalized.
  if (reply == kReplyCancel) context.cancelled = true;
}

void LogMessageNoThrow(const std::u16string& text, int type) {
  try {
    // Called from the handlers of RunCustomAction, where a second exception would escape the
    // frame; hence the catch that drops it.
    LogMessage(type, text, true);
  } catch (...) {
  }
}

void LogMSIError(const MSIError& error, int type) {
  try {
    // As printf's %#x: zero is written without "0x".
    const std::u16string code = error.GetCode() == 0 ? u"0" : PAL::Format(u"0x%x", error.GetCode());
    LogMessage(type, error.GetMessage() + u"  (" + code + u")", true);
  } catch (...) {
  }
}

void LogComError(const installer_model::ComError& error, int type) {
  try {
    LogMessage(type, u"COM/ATL exception caught: " + error.Text(), true);
  } catch (...) {
  }
}

std::u16string GetHResultText(PAL::HRESULT code) { return installer_model::ComError(code).ErrorMessage(); }

}  // namespace msiu
