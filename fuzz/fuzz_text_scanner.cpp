// The text scanner over an input that arrives in small pieces: the first
// byte sets the piece size, the second the refill mark, the next eight are
// the moves repeated until the text ends, the rest is the text.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/sys/text_scanner.h"
#include "fuzz/fuzz_support.h"

namespace {

class quiet_sink : public vendrax::upload_sink {
 public:
  void noData() override {}
  void copyToLastQueryFile(const char*, std::size_t, std::int64_t) override {}
  void copyToInputFile(const char*, std::size_t, std::int64_t) override {}
  void lengthMismatch(std::int64_t, std::int64_t) override {}
};

// Feeds the scanner from a string, at most piece_ bytes per read, so that tokens and line ends
// fall across refills.
class piecewise_scanner : public vendrax::text_scanner {
 public:
  piecewise_scanner(quiet_sink* sink, std::size_t lowWater, std::string text, std::size_t piece)
      : text_scanner(sink, lowWater, true, true), text_(std::move(text)), piece_(piece) {}

  std::size_t read(char* buffer, std::size_t count) override {
    // offset_ never passes the text's size, so the subtraction cannot wrap; once the text is used
    // up, n is 0.
    const std::size_t n = std::min({count, piece_, text_.size() - offset_});
    std::memcpy(buffer, text_.data() + offset_, n);
    offset_ += n;
    // The end is flagged by the same call that hands over the last bytes, or by the first call
    // when the text is empty.
    if (offset_ == text_.size()) setAtEndOfInput();
    return n;
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMoves = 8;
  if (size < 2 + kMoves) return 0;
  quiet_sink sink;
  // Adding 1 gives both sizes a range of 1 to 256; a piece of 0 would deliver nothing and never
  // reach the end.
  piecewise_scanner scanner(&sink, 1 + data[1], vendrax::fuzz::text(data + 2 + kMoves, size - 2 - kMoves),
                            1 + data[0]);
  scanner.setExpectedSize(static_cast<std::int64_t>(size));
  scanner.attach(nullptr, false);
  // The cap bounds inputs whose moves make no progress: a move byte of 0, for instance, is
  // advance(0).
  for (int step = 0; step < 100000 && (scanner.unread() > 0 || !scanner.atEndOfInput()); ++step) {
    const std::uint8_t move = data[2 + step % kMoves];
    switch (move % 4) {
      case 0:
        scanner.advance(move / 4);
        break;
      case 1:
        scanner.nextLine();
        break;
      case 2: {
        // The needle is used only when bit 2 is set: 102 gives "g3" (102 % 8 = 6, 102 / 32 = 3).
        const char needle[] = {static_cast<char>('a' + move % 8), static_cast<char>(move / 32 + '0'), 0};
        scanner.skipTo(move & 4 ? needle : "\r\n");
        break;
      }
      default:
        // Capped at unread(), so the target pointer stays within the text already buffered.
        scanner.advanceTo(move & 4 ? nullptr : scanner.current() + std::min<std::size_t>(scanner.unread(), move / 4));
        break;
    }
  }
  return 0;
}
