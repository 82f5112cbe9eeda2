// The launcher's message boxes, shown on a console: the caption and the
// text are written as one line to standard error; a Yes/No question reads
// the user's answer as one line from standard input ("y" or "yes" in any
// case is Yes; anything else, and no input at all, is No).
#pragma once

#include <string>

namespace pkglaunch {

inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

int ShowMessageBox(const std::u16string& text, const std::u16string& caption, unsigned style);

}  // namespace pkglaunch
