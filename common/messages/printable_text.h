// Text from outside (a request, a file, a peer) made printable: the one
// escaping that every place showing or logging such text uses, so that the
// console, the page, the logs, the results file's messages and the results
// reader show the same bytes the same way.
#pragma once

#include <cstddef>
#include <string>

namespace vendrax {

// The text with every byte that is not printable text written as characters:
// LF, CR and tab as \n, \r and \t, the other control characters, DEL, the C1
// controls and every byte that is not part of well-formed UTF-8 as \xHH, and
// the characters that display as nothing or change how the text around
// them is shown as \u{HHHH}: every default-ignorable code point of Unicode,
// assigned or not (zero-width characters, the soft hyphen, U+2060 to U+2064,
// the Hangul fillers U+115F, U+3164 and U+FFA0, the combining grapheme
// joiner U+034F, the variation selectors, the tag characters, U+FEFF, ...),
// every format character (bidirectional controls such as U+202E and U+061C,
// the Arabic number signs, ...) and the line and paragraph separators
// U+2028 and U+2029; so that a text cannot break or forge a line of a log,
// a console or a tab-separated file, drive a terminal nor reorder or hide
// what it shows. Other valid UTF-8 (accented names) stays as it is. With
// angles, '<' and '>' are written as "&lt;" and "&gt;" as well (the error
// and monitor logs). Its output is left as it is by a second pass.
std::string printableText(const std::string& text, bool angles = false);

// Where to cut a text that printableText (and, for a page, HTML escaping)
// wrote so that it holds at most limit bytes: limit or the text's length,
// moved back to the start of an escape, a character entity or a UTF-8
// sequence that the cut would split.
std::size_t escapedTextCut(const std::string& text, std::size_t limit);

}  // namespace vendrax
