// One POSIX extended regular expression of a query's sequence qualifiers or
// sequence tags, compiled with the search program's messages, together with
// the text it was compiled from. Searching reads a residue range in place,
// so no peptide is copied into a buffer first.
//
// A pattern is compiled once while the queries are read and searched
// without locks by every search thread afterwards.
#pragma once

#include <regex.h>

#include <string>

namespace vendrax {

class compiled_pattern {
 public:
  compiled_pattern() = default;
  compiled_pattern(const compiled_pattern&) = delete;
  compiled_pattern& operator=(const compiled_pattern&) = delete;
  ~compiled_pattern() { release(); }

  // Releases the old expression and compiles text (compileRegex: messages 4
  // and 5 under job on failure). False when the text did not compile; the pattern is
  // then empty but keeps the text.
  bool compile(const std::string& text, int job);
  void release();
  bool isCompiled() const { return compiled_; }
  const std::string& text() const { return text_; }

  // Searches the residues [begin, end): "^" stands at begin and "$" at end.
  // Returns 0 on a match (start and stop receive its offsets from begin),
  // REG_NOMATCH, or another code of the regular-expression library when the
  // search failed; an empty pattern never matches.
  int search(const char* begin, const char* end, int* start = nullptr, int* stop = nullptr) const;
  // The library's text for a failure code of search.
  std::string describe(int code) const;

 private:
  regex_t expression_{};
  bool compiled_ = false;
  std::string text_;
};

}  // namespace vendrax
