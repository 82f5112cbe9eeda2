// The loader of the HTTP library and the hidden stand-ins of its functions
// for the XML library (curl_library.h). The functions' own type checks
// would turn calls of curl_easy_setopt into macros; the definitions below
// need the plain names.
#define CURL_DISABLE_TYPECHECK
#include "quorlib/config/curl_library.h"

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <type_traits>

namespace vendrax {

const char kHttpLibraryName[] = "libcurl.so.4";

struct curl_library::state {
  const char* fileName;
  std::mutex mutex;
  bool tried = false;
  void* handle = nullptr;
  std::string failure;
  functions calls;
  int pendingInits = 0;  // curl_global_init calls before the library was loaded
  long pendingFlags = 0;
};

namespace {

template <class T>
void resolve(void* handle, const char* name, T& pointer, std::string& failure) {
  pointer = reinterpret_cast<T>(dlsym(handle, name));
  if (pointer == nullptr && failure.empty()) failure = std::string("no function ") + name;
}

}  // namespace

// Never destroyed, and its library never unloaded: the XML library's
// clean-up at exit may still call it.
curl_library& curl_library::shared() {
  static curl_library* library = new curl_library(kHttpLibraryName);
  return *library;
}

curl_library::curl_library(const char* fileName) : state_(std::make_unique<state>()) {
  state_->fileName = fileName;
}

curl_library::~curl_library() {
  if (state_->handle != nullptr) dlclose(state_->handle);
}

const curl_library::functions* curl_library::get() {
  state& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.tried) {
    s.tried = true;
    s.handle = dlopen(s.fileName, RTLD_NOW | RTLD_LOCAL);
    if (s.handle == nullptr) {
      const char* why = dlerror();
      s.failure = why != nullptr ? why : "cannot be loaded";
    } else {
#define VX_CURL_RESOLVE(result, name, parameters, arguments) resolve(s.handle, #name, s.calls.name, s.failure);
      VX_CURL_FUNCTIONS(VX_CURL_RESOLVE)
#undef VX_CURL_RESOLVE
      resolve(s.handle, "curl_global_init", s.calls.curl_global_init, s.failure);
      resolve(s.handle, "curl_global_cleanup", s.calls.curl_global_cleanup, s.failure);
      resolve(s.handle, "curl_easy_setopt", s.calls.curl_easy_setopt, s.failure);
      resolve(s.handle, "curl_easy_getinfo", s.calls.curl_easy_getinfo, s.failure);
      if (!s.failure.empty()) {
        s.failure = std::string(s.fileName) + ": " + s.failure;
        dlclose(s.handle);
        s.handle = nullptr;
      }
    }
    for (; s.handle != nullptr && s.pendingInits > 0; --s.pendingInits) s.calls.curl_global_init(s.pendingFlags);
  }
  return s.handle != nullptr ? &s.calls : nullptr;
}

bool curl_library::loaded() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->handle != nullptr;
}

std::string curl_library::failure() {
  get();
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->failure;
}

int curl_library::globalInit(long flags) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->tried) {
      ++state_->pendingInits;
      state_->pendingFlags |= flags;
      return CURLE_OK;
    }
  }
  const functions* calls = get();
  return calls != nullptr ? calls->curl_global_init(flags) : CURLE_FAILED_INIT;
}

void curl_library::globalCleanup() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->tried) {
      if (state_->pendingInits > 0) --state_->pendingInits;
      return;
    }
  }
  if (const functions* calls = get()) calls->curl_global_cleanup();
}

namespace {

// What a function gives when the library cannot be loaded.
template <class T>
T unavailable() {
  if constexpr (std::is_same_v<T, CURLcode>) {
    return CURLE_FAILED_INIT;
  } else if constexpr (std::is_same_v<T, CURLMcode>) {
    return CURLM_INTERNAL_ERROR;
  } else if constexpr (std::is_same_v<T, const char*>) {
    return "the HTTP library cannot be loaded";
  } else if constexpr (!std::is_void_v<T>) {
    return nullptr;
  }
}

}  // namespace
}  // namespace vendrax

using vendrax::curl_library;

// Never exported from what they are linked into (curl_library.h).
#define VX_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

#define VX_CURL_DEFINE(result, name, parameters, arguments)                   \
  VX_HIDDEN result name parameters {                                          \
    const curl_library::functions* calls = curl_library::shared().get();      \
    if (calls == nullptr) return vendrax::unavailable<result>();              \
    return calls->name arguments;                                             \
  }
VX_CURL_FUNCTIONS(VX_CURL_DEFINE)
#undef VX_CURL_DEFINE

VX_HIDDEN CURLcode curl_global_init(long flags) { return static_cast<CURLcode>(curl_library::shared().globalInit(flags)); }

VX_HIDDEN void curl_global_cleanup(void) { curl_library::shared().globalCleanup(); }

// Clang warns that va_start after a parameter of enumeration type is
// undefined, such a type being promoted when passed: the HTTP library's
// declarations fix these parameters' types, and an enumeration whose values
// all fit an int is passed exactly as an int.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one argument's type follows from the option's number: a long, an
// object, a function, a file offset or a binary object.
VX_HIDDEN CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const curl_library::functions* calls = curl_library::shared().get();
  if (calls == nullptr) return CURLE_FAILED_INIT;
  std::va_list list;
  va_start(list, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = calls->curl_easy_setopt(handle, option, va_arg(list, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = calls->curl_easy_setopt(handle, option, va_arg(list, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = calls->curl_easy_setopt(handle, option, va_arg(list, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = calls->curl_easy_setopt(handle, option, va_arg(list, curl_off_t));
  } else {
    result = calls->curl_easy_setopt(handle, option, va_arg(list, void*));
  }
  va_end(list);
  return result;
}

// Every information is handed back through a pointer.
VX_HIDDEN CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const curl_library::functions* calls = curl_library::shared().get();
  if (calls == nullptr) return CURLE_FAILED_INIT;
  std::va_list list;
  va_start(list, info);
  const CURLcode result = calls->curl_easy_getinfo(handle, info, va_arg(list, void*));
  va_end(list);
  return result;
}

}  // extern "C"
