// Text from a results file shown on a terminal: made printable as the
// search program's messages are (printableText), cut to a length, measured
// in columns; and an output stream buffer that shows nothing else.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "common/messages/printable_text.h"

namespace vendrax {

// The text made printable and, when longer than about length bytes, cut
// there (never inside a character or an escape) and marked "...". Only the
// head of the text that can show is read: the work is bounded by length,
// whatever the text's own length.
std::string printableCut(const std::string& text, std::size_t length);

// How many terminal columns the text takes: a character of East Asian
// width wide or fullwidth two, a combining mark or another character of
// no width (a format character) none, any other one. A byte that is not
// part of well-formed UTF-8 counts one.
std::size_t shownWidth(const std::string& text);

// Passes what is written to it on to another stream buffer line by line,
// each line made printable: line feeds stay, nothing else that could steer
// a terminal or reorder what it shows gets through. A line is passed on
// when it ends, the rest of an unfinished one when the filter ends.
class printable_lines : public std::streambuf {
 public:
  explicit printable_lines(std::streambuf* target) : target_(target) {}
  ~printable_lines() override;
  printable_lines(const printable_lines&) = delete;
  printable_lines& operator=(const printable_lines&) = delete;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  void writeLine();

  std::streambuf* target_;
  std::string line_;
};

// Puts a printable_lines filter in front of a stream for as long as it
// lives, and takes it away (the rest written out) when it ends.
class printable_stream_scope {
 public:
  explicit printable_stream_scope(std::ostream& stream)
      : stream_(stream), original_(stream.rdbuf()), filter_(original_) {
    stream_.rdbuf(&filter_);
  }
  ~printable_stream_scope() {
    stream_.flush();
    stream_.rdbuf(original_);
  }
  printable_stream_scope(const printable_stream_scope&) = delete;
  printable_stream_scope& operator=(const printable_stream_scope&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* original_;
  printable_lines filter_;
};

}  // namespace vendrax
