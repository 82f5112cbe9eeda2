// What the peak-list fuzz targets share: the input converted as the upload's
// copy of a peak list, through the conversion the search runs, and every
// query file it makes read back by the query line parser.
#pragma once

#include <string>

namespace vendrax::fuzz {

// The request a peak list is converted for.
struct peak_list_request {
  int format = 0;         // file_upload.h: kFormatGeneric ... kFormatMzData
  int searchType = 2;     // search_params: kPmf, kSequenceQuery or kMsms
  std::string precursor;  // the form's PRECURSOR; empty: not given
};

// Converts the bytes as the peak list of the request.
void convertPeakList(const std::string& bytes, const peak_list_request& request);

// Lays out the mzData schema where the search program looks for it, beside
// the scratch folder "cgi" (the working directory convertPeakList gives
// the reader), when the system's copy exists.
void provideMzDataSchema();

}  // namespace vendrax::fuzz
