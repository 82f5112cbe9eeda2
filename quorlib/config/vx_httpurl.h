// The library's HTTP client: fetches a web address, or a configuration file
// from the web server's parameter script, into a reply text.
#pragma once

#include <cstddef>
#include <string>

#include "quorlib/config/vx_connection_settings.h"
#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class HttpUrl {
 public:
  // errors may be null: failures are then not recorded. Without settings the
  // defaults are used, else a copy.
  HttpUrl(vx_error_list* errors, const vx_connection_settings* settings);
  HttpUrl(vx_errors* owner, const vx_connection_settings* settings);
  virtual ~HttpUrl() = default;
  HttpUrl(const HttpUrl&) = delete;
  HttpUrl& operator=(const HttpUrl&) = delete;

  // GETs the address; true only for a complete reply with status 200, whose
  // body then is the reply text. Any failure empties the reply text and records
  // CFG_HTTP_TRANSMISSION_FAILED or CFG_HTTP_CLIENT_FAILURE. Does nothing
  // (false) while the error list holds a fatal entry. Only http and https addresses are fetched (the scheme in any
  // case); a reply body longer than the size limit, or a transfer that takes
  // longer than the time limit in all, fails.
  bool getHttpFile(const std::string& url);

  // The limits of one fetch. By default a body may hold as many bytes as the
  // largest text the library packs or expands (vx_zip::kMaxLength), which
  // every configuration file fits, and a fetch may take kMaxTransferSeconds
  // or the settings' time-out, whichever is longer.
  static constexpr long kMaxTransferSeconds = 600;
  void setTransferLimits(std::size_t maxBodyBytes, long maxSeconds);

  // The configuration files of the web server's parameter script below the
  // server address (the script folder).
  bool getTolvexDat(const std::string& server);
  bool getEnzymes(const std::string& server);
  bool getFragmentationRules(const std::string& server);
  bool getMasses(const std::string& server);
  // The substitutions list when the flag is set, else the modifications file.
  bool getModFile(const std::string& server, bool substitutions);
  // Fetched compressed and expanded here.
  bool getUnimodXml(const std::string& server);
  bool getTaxonomy(const std::string& server);
  bool getQuantitationXml(const std::string& server);

  // The reply of the last fetch.
  const std::string& getText() const { return text_; }

 private:
  bool getConfigFile(const std::string& server, const char* show);
  void recordFailure(int number, const std::string& reason, const std::string& url,
                     const char* call);

  std::string text_;
  vx_error_list* errors_;
  vx_connection_settings settings_;
  std::size_t maxBodyBytes_;
  long maxSeconds_;
};

}  // namespace vendrax
