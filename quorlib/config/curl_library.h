// The HTTP library (libcurl) is loaded when it is first used, not when a
// program starts. Its shared library and the thirty-odd libraries it
// depends on take tens of milliseconds to map and relocate, and most runs
// of a program fetch nothing over HTTP.
//
// The program's own HTTP code calls the loaded library through the table of
// its functions (get()). curl_library.cpp also defines, for the XML library
// alone (linked in statically; its network access is never used, see
// vx_xml_document.h), the library's functions that it calls. Those
// stand-ins are hidden: they serve the program or shared object they are
// linked into and are never exported, so that no other code loaded into
// the process reaches them in place of the library. Each loads the library
// on its first call and calls the library's function of the same name; when
// the library cannot be loaded, each fails as the library fails when it
// cannot start (a null handle, CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR).
// Until the library is loaded, curl_global_init only counts its calls and
// notes their flags: the library is initialised that many times with them
// as it is loaded, and curl_global_cleanup takes back a call not yet made.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace vendrax {

// The shared library of the HTTP library, as the runtime package installs it.
extern const char kHttpLibraryName[];

// The library's functions called through the table, each with its result,
// name, parameters and arguments; curl_global_init, curl_global_cleanup and
// the two functions of a variable argument are written out.
#define VX_CURL_FUNCTIONS(F)                                                                          \
  F(CURL*, curl_easy_init, (void), ())                                                                \
  F(void, curl_easy_cleanup, (CURL * handle), (handle))                                               \
  F(CURLcode, curl_easy_perform, (CURL * handle), (handle))                                           \
  F(const char*, curl_easy_strerror, (CURLcode code), (code))                                         \
  F(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))              \
  F(void, curl_slist_free_all, (curl_slist * list), (list))                                           \
  F(CURLM*, curl_multi_init, (void), ())                                                              \
  F(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL * handle), (multi, handle))                \
  F(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL * handle), (multi, handle))             \
  F(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))                   \
  F(CURLMcode, curl_multi_fdset, (CURLM * multi, fd_set * read, fd_set * write, fd_set * except, int* most), \
    (multi, read, write, except, most))                                                               \
  F(CURLMcode, curl_multi_timeout, (CURLM * multi, long* milliseconds), (multi, milliseconds))        \
  F(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))                        \
  F(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))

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

  // The loaded library's own functions.
  struct functions {
#define VX_CURL_POINTER(result, name, parameters, arguments) result(*name) parameters = nullptr;
    VX_CURL_FUNCTIONS(VX_CURL_POINTER)
#undef VX_CURL_POINTER
    CURLcode (*curl_global_init)(long flags) = nullptr;
    void (*curl_global_cleanup)(void) = nullptr;
    CURLcode (*curl_easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
    CURLcode (*curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  };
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
