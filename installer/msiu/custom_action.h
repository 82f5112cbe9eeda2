// The custom-action frame and the installer log.
//
// A custom action runs inside RunCustomAction: the context is opened with
// the action's name (shorter than 32 characters), the body runs, every
// exception that leaves it becomes one log line, and the result is 0, 1603
// after a failure, or 1602 when the user cancelled one of the action's
// messages.
//
// Log lines carry the prefix of the action's name, ":" and two blanks. A
// line is always the argument of the log record's format, never the format
// itself, so bracketed text in it is written as it is and can never pull a
// property's value into the log. In UI mode (actions run by the installer's
// dialogs) nothing goes to the log: an error shows a message box, and every
// line replaces the property "VendraxLastDoActionLogMsg".
#pragma once

#include <functional>
#include <string>

#include "installer/model/com.h"
#include "installer/model/session.h"
#include "installer/msiu/msi_error.h"

namespace msiu {

// Message types.
inline constexpr int kLogFatal = 0;
inline constexpr int kLogError = 0x01000000;
inline constexpr int kLogWarning = 0x02000000;
inline constexpr int kLogInfo = 0x04000000;

// Opens the context of one action on the session; MSIError "Call to
// WcaInitialize() failed" for a name of 32 characters or more.
void InitializeCustomAction(installer_model::Session& session, const std::u16string& name, bool uiMode);
// Closes the context: the result, or 1602 when the user cancelled a
// message of this action.
unsigned FinalizeCustomAction(unsigned result);

// The session of the running action; MSIError E_UNEXPECTED outside an
// action.
installer_model::Session& InstallSession();

// Runs the body in the frame; 0, 1602 or 1603.
unsigned RunCustomAction(installer_model::Session& session, const std::u16string& name, bool uiMode,
                         const std::function<void()>& body);

// Writes one line; MSIError "Invalid message type" for another type than
// the four above, "Failed to process message record" when the installer
// refuses it.
void LogMessage(int type, const std::u16string& text, bool prefix);

template <typename... Args> void LogF(int type, std::u16string_view format, const Args&... args) {
  LogMessage(type, PAL::Format(format, args...), true);
}
template <typename... Args> void LogRawF(int type, std::u16string_view format, const Args&... args) {
  LogMessage(type, PAL::Format(format, args...), false);
}

// These never throw: a line that cannot be written is lost.
void LogMessageNoThrow(const std::u16string& text, int type);
// The message, two blanks and the code in hexadecimal in parentheses.
void LogMSIError(const MSIError& error, int type);
// "COM/ATL exception caught: " and the error's text.
void LogComError(const installer_model::ComError& error, int type);

// The system's text of an HRESULT.
std::u16string GetHResultText(PAL::HRESULT code);

}  // namespace msiu
