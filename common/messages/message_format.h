// printf-style formatting of catalogue texts for the message reporter and
// its sinks, and the escaping of texts written into log lines.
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

// The text with every byte that is not printable text written as characters:
// LF and CR as \n and \r, the other control characters but tab, DEL, the C1
// controls and every byte that is not part of well-formed UTF-8 as \xHH, and
// the characters that display as nothing or change how the text around
// them is shown as \u{HHHH}: every default-ignorable code point of Unicode,
// assigned or not (zero-width characters, the soft hyphen, U+2060 to U+2064,
// the Hangul fillers U+115F, U+3164 and U+FFA0, the combining grapheme
// joiner U+034F, the variation selectors, the tag characters, U+FEFF, ...),
// every format character (bidirectional controls such as U+202E and U+061C,
// the Arabic number signs, ...) and the line and paragraph separators
// U+2028 and U+2029; so that a text cannot break or forge a log
// line, drive a terminal nor reorder or hide what it shows. Other valid
// UTF-8 (accented names) stays as it is. With angles, '<' and '>' are
// written as "&lt;" and "&gt;" as well; with keepLineEnds, LF and CR stay as
// they are (for text shown on a page or a console, where a line end is
// text). Its output is left as it is by a second pass.
std::string escapeForLog(const std::string& text, bool angles, bool keepLineEnds = false);

// Where to cut a text that escapeForLog (and, for a page, HTML escaping)
// wrote so that it holds at most limit bytes: limit or the text's length,
// moved back to the start of an escape, a character entity or a UTF-8
// sequence that the cut would split.
std::size_t escapedTextCut(const std::string& text, std::size_t limit);

}  // namespace vendrax
