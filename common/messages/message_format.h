// printf-style formatting of catalogue texts for the message reporter and
// its sinks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace vendrax {

// The reporter's size estimate of a message: the length of the format, plus
// 100, plus the length of every string argument. Each conversion takes its
// argument with its own type, so later string arguments are found.
std::size_t estimateMessageSize(const char* format, va_list args);

// Transforms the text of one %s or %c argument (e.g. HTML escaping).
using argument_filter = std::string (*)(const std::string&);

// Fills the format with the arguments by printf rules, independent of the
// process locale. With a filter, the output of every %s and %c conversion
// (after its width and precision) goes through it; the format's own text is
// never filtered. %n stores nothing. Conversions are read as the catalogue
// listings read them (common/messages/printf_conversions.h); a '%' that starts none,
// such as one with a '*' width, is copied as text and takes no argument.
std::string formatMessage(const char* format, va_list args, argument_filter filter = nullptr);

// formatMessage over the trailing arguments, without a filter.
std::string formatText(const char* format, ...);

}  // namespace vendrax
