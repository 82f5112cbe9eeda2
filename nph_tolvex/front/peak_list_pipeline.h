// The spectra of a peak list read on a thread of their own, a bounded
// number ahead of the thread that checks and stores their query lines, so
// that reading and storing take their time side by side.
//
// Whatever the timing, everything happens as if each spectrum were read
// and then stored before the next is read: every message of the reading
// (held while read: report_hold, error_reporter.h) is dispatched just
// before the spectrum's lines are stored, and a message that ends the
// search waits until every spectrum before it is stored; the names the
// spectra give reach the search's lists just before their lines are
// stored. A spectrum read after the storing stopped is dropped with its
// messages, as it would never have been read. The reader keeps to the
// peak list and its own counts; what it left out is added to the count
// of the form (query_line_form::leftOut) once it has ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nph_tolvex/front/peak_list.h"

namespace vendrax {

struct search_params;

// Reads one spectrum's query lines; false when the reading ends (the lines
// are then not stored).
using spectrum_reader = bool (*)(peak_list_input& input, std::vector<std::string>& lines);
// Stores one spectrum's query lines (its first line's number given); false
// when the storing stops.
using spectrum_store = std::function<bool(const std::vector<std::string>& lines, int lineNumber)>;

// Reads the spectra with reader from input and stores each with store,
// the names they give added to params. Runs on the calling thread alone
// when the system gives no second thread.
void readAndStoreSpectra(peak_list_input& input, spectrum_reader reader, const spectrum_store& store,
                      search_params& params);

}  // namespace vendrax
