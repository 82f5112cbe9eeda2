// An entry's share of the search's progress count (100 hundredths of an
// entry), credited while its scans run in proportion to the fragments or
// start positions done, so that a long entry moves the progress before it
// ends. The scans of one entry share the 100 in equal parts (one per
// enzyme pass, or per scan of a pass). At most 100 updates reach the
// counter per entry.
#pragma once

#include <atomic>
#include <cstdint>

namespace vendrax {

class scan_progress {
 public:
  static constexpr std::int64_t kEntry = 100;

  // Starts an entry that counts into counter; the first scan takes the
  // whole entry until scope says otherwise.
  void startEntry(std::atomic<std::int64_t>& counter) {
    counter_ = &counter;
    credited_ = 0;
    from_ = 0;
    to_ = kEntry;
  }
  // The coming scan is part `part` (from 0) of `parts`; the earlier parts
  // count as done.
  void scope(int part, int parts) {
    from_ = kEntry * part / parts;
    to_ = kEntry * (part + 1) / parts;
    creditTo(from_);
  }
  // done of the current scan's steps are done.
  void step(int done, int steps) {
    if (steps > 0) creditTo(from_ + (to_ - from_) * done / steps);
  }
  // The entry is done: the rest of its 100.
  void finishEntry() { creditTo(kEntry); }

 private:
  void creditTo(std::int64_t target) {
    if (counter_ == nullptr || target <= credited_) return;
    counter_->fetch_add(target - credited_, std::memory_order_relaxed);
    credited_ = target;
  }

  std::atomic<std::int64_t>* counter_ = nullptr;
  std::int64_t credited_ = 0;
  std::int64_t from_ = 0;
  std::int64_t to_ = kEntry;
};

// Credits a scan's steps when the scan has a progress to credit.
inline void creditStep(scan_progress* progress, int done, int steps) {
  if (progress != nullptr) progress->step(done, steps);
}

}  // namespace vendrax
