#include "nph_tolvex/front/peak_list_pipeline.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/search_params.h"

namespace vendrax {

namespace {

// Spectra read and not yet stored, at most: a few hundred kilobytes of
// query lines.
constexpr std::size_t kSpectraWaiting = 64;

// One spectrum as read: its query lines, the names it gave, the messages of
// its reading and whether the reading goes on after it.
struct read_spectrum {
  std::vector<std::string> lines;
  int queryLine = 0;
  bool more = false;
  collected_names names;
  report_hold reports;
};

class peak_list_pipeline {
 public:
  peak_list_pipeline(peak_list_input& input, spectrum_reader reader) : input_(input), reader_(reader) {}
  // Spectra read and never taken (the storing stopped, or ended by a throw)
  // go without their messages.
  ~peak_list_pipeline() {
    for (const std::unique_ptr<read_spectrum>& spectrum : ready_) spectrum->reports.discard();
  }
  peak_list_pipeline(const peak_list_pipeline&) = delete;
  peak_list_pipeline& operator=(const peak_list_pipeline&) = delete;

  // The reading thread's work.
  void read() noexcept {
    std::unique_ptr<read_spectrum> spectrum;  // the spectrum being read
    try {
      for (;;) {
        spectrum = std::make_unique<read_spectrum>();
        read_spectrum& held = *spectrum;
        held.reports.beforeEnding = [this, &held] { catchUp(held); };
        {
          const report_hold::scope holding(held.reports);
          input_.names = &held.names;
          held.more = reader_(input_, held.lines);
        }
        held.queryLine = input_.queryLine;
        const bool more = held.more;
        if (!hand(std::move(spectrum)) || !more) break;
      }
    } catch (...) {
      thrown_ = std::current_exception();
    }
    // A spectrum whose reading threw is not taken: its messages go with it.
    if (spectrum) spectrum->reports.discard();
    input_.names = nullptr;
    const std::lock_guard lock(mutex_);
    readingEnded_ = true;
    changed_.notify_all();
  }

  // The next spectrum read; null once the reading has ended and every
  // spectrum was taken.
  std::unique_ptr<read_spectrum> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || readingEnded_; });
    if (ready_.empty()) return nullptr;
    std::unique_ptr<read_spectrum> spectrum = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return spectrum;
  }

  // A spectrum taken is stored (or the storing stopped at it).
  void stored() {
    const std::lock_guard lock(mutex_);
    ++stored_;
    changed_.notify_all();
  }

  // The storing ends: the reading stops at its next spectrum.
  void stop() {
    const std::lock_guard lock(mutex_);
    storingEnded_ = true;
    changed_.notify_all();
  }

  // After the reading thread ended: what it threw, thrown here.
  void rethrow() {
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

 private:
  // Hands a spectrum to the storing thread, waiting for room; false (the
  // spectrum dropped) once the storing has ended.
  bool hand(std::unique_ptr<read_spectrum> spectrum) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_.size() < kSpectraWaiting || storingEnded_; });
    if (storingEnded_) {
      spectrum->reports.discard();
      return false;
    }
    ready_.push_back(std::move(spectrum));
    ++handed_;
    changed_.notify_all();
    return true;
  }

  // Before a message that ends the search, read with the spectrum: every
  // spectrum before it stored, then the spectrum's earlier messages.
  void catchUp(read_spectrum& spectrum) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stored_ == handed_ || storingEnded_; });
    }
    spectrum.reports.dispatch();
  }

  peak_list_input& input_;
  spectrum_reader reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<read_spectrum>> ready_;
  std::int64_t handed_ = 0;
  std::int64_t stored_ = 0;
  bool readingEnded_ = false;
  bool storingEnded_ = false;
  std::exception_ptr thrown_;
};

// Stores the spectrum after its reading's messages and names; false when
// no spectrum follows it.
bool storeRead(read_spectrum& spectrum, const spectrum_store& store, search_params& params) {
  spectrum.reports.dispatch();
  if (!spectrum.more) return false;
  spectrum.names.addTo(params);
  return store(spectrum.lines, spectrum.queryLine);
}

void readAndStoreInTurn(peak_list_input& input, spectrum_reader reader, const spectrum_store& store,
                        search_params& params) {
  for (;;) {
    read_spectrum spectrum;
    input.names = &spectrum.names;
    spectrum.more = reader(input, spectrum.lines);
    input.names = nullptr;
    spectrum.queryLine = input.queryLine;
    if (!storeRead(spectrum, store, params)) return;
  }
}

// The reader's count of what it left out, apart from the form's while the
// spectra are read: the form's counter is pointed at it, and pointed back,
// with the count added, on every way out (a throw included).
class reader_left_out {
 public:
  explicit reader_left_out(query_line_form& form) : form_(form), formCount_(form.leftOut) {
    form.leftOut = &count_;
  }
  ~reader_left_out() {
    form_.leftOut = formCount_;
    if (formCount_ != nullptr) *formCount_ += count_;
  }
  reader_left_out(const reader_left_out&) = delete;
  reader_left_out& operator=(const reader_left_out&) = delete;

 private:
  query_line_form& form_;
  int* const formCount_;
  int count_ = 0;
};

}  // namespace

void readAndStoreSpectra(peak_list_input& input, spectrum_reader reader, const spectrum_store& store,
                      search_params& params) {
  // Before the reading thread starts, gone after it was waited for.
  const reader_left_out leftOut(input.form);
  peak_list_pipeline pipeline(input, reader);
  std::thread reading;
  try {
    reading = std::thread([&pipeline] { pipeline.read(); });
  } catch (const std::system_error&) {
    readAndStoreInTurn(input, reader, store, params);
    return;
  }
  // However the storing ends (memory exhausted included), the reading
  // stops and its thread is waited for before what it reads goes.
  struct reading_end {
    peak_list_pipeline& pipeline;
    std::thread& reading;
    ~reading_end() {
      pipeline.stop();
      reading.join();
    }
  };
  {
    const reading_end end{pipeline, reading};
    while (std::unique_ptr<read_spectrum> spectrum = pipeline.take()) {
      const bool goesOn = storeRead(*spectrum, store, params);
      pipeline.stored();
      if (!goesOn) break;
    }
  }
  pipeline.rethrow();
}

}  // namespace vendrax
