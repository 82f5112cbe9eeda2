// The HTTP library (libcurl) is loaded when it is first used, not when a
// program starts. Its shared library and the thirty-odd libraries it
// depends on take tens of milliseconds to map and relocate, and most runs
// of a program fetch nothing over HTTP.
//
// curl_library.cpp defines the library's functions that this code and the
// XML library call (the XML library is linked in statically; its network
// access is never used, see vx_xml_document.h). Each loads the library on
// its first call and calls the library's function of the same name; when
// the library cannot be loaded, each fails as the library fails when it
// cannot start (a null handle, CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR).
// Until the library is loaded, curl_global_init only counts its calls and
// notes their flags: the library is initialised that many times with them
// as it is loaded, and curl_global_cleanup takes back a call not yet made.
#pragma once

#include <memory>
#include <string>

namespace vendrax {

// The shared library of the HTTP library, as the runtime package installs it.
extern const char kHttpLibraryName[];

class curl_library {
 public:
  // The process's one library, loaded on first use.
  static curl_library& shared();

  // Loads the named library on first use.
  explicit curl_library(const char* fileName);
  ~curl_library();
  curl_library(const curl_library&) = delete;
  curl_library& operator=(const curl_library&) = delete;

  // Loads the library when it is not loaded yet: empty when it is there,
  // else why it cannot be loaded (with its file name).
  std::string failure();

  // Whether the library was loaded (without loading it).
  bool loaded() const;

  struct functions;
  // The library's functions, loading it first; null when it cannot be loaded.
  const functions* get();

  // curl_global_init and curl_global_cleanup, as described above.
  int globalInit(long flags);
  void globalCleanup();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace vendrax
