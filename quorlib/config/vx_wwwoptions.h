// The WWW section: per sequence database, where a sequence entry ("_SEQ") or
// a report on it ("_REP") is fetched from a web server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

// One entry: key "<name>_SEQ" or "<name>_REP", value "number" "host" "port"
// "path", each in double quotes, separated by tabs.
class vx_wwwentry {
 public:
  enum { kSeq = 0, kRep = 1 };

  vx_wwwentry() = default;
  vx_wwwentry(const vx_wwwentry&) = default;
  vx_wwwentry& operator=(const vx_wwwentry&) = default;
  virtual ~vx_wwwentry() = default;

  void setDefaults() { *this = vx_wwwentry(); }

  std::string getName() const { return name_; }
  void setName(const char* name) { name_ = name ? name : ""; }
  int getKind() const { return kind_; }
  void setKind(int kind) { kind_ = kind; }
  int getNumber() const { return number_; }
  void setNumber(int number) { number_ = number; }
  std::string getHostName() const { return host_; }
  void setHostName(const char* host) { host_ = host ? host : ""; }
  int getPortNumber() const { return port_; }
  void setPortNumber(int port) { port_ = port; }
  std::string getPath() const { return path_; }
  void setPath(const char* path) { path_ = path ? path : ""; }

  // The key and value of the entry's line.
  std::string getKeyText() const;
  std::string getValueText() const;

 private:
  std::string name_;
  int kind_ = kSeq;
  int number_ = -1;
  std::string host_ = "localhost";
  int port_ = 80;
  std::string path_;
};

class vx_wwwoptions : public vx_sectionproperty {
 public:
  vx_wwwoptions() : vx_sectionproperty("\t") {}
  vx_wwwoptions(const vx_wwwoptions& other);
  vx_wwwoptions& operator=(const vx_wwwoptions& other);
  ~vx_wwwoptions() override = default;

  // Also deletes every entry.
  void setDefaults() override;

  int countEntries() const { return static_cast<int>(entries_.size()); }
  // Entry i; i below the count is the caller's duty.
  vx_wwwentry* getEntry(int i) { return entries_[i].get(); }
  const vx_wwwentry* getEntry(int i) const { return entries_[i].get(); }
  // The first entry of that kind whose name equals name exactly; null when
  // none or for an empty name.
  const vx_wwwentry* findSeqEntry(const char* name) const;
  const vx_wwwentry* findRepEntry(const char* name) const;

  // Appends a copy and sets the line of the entry's key to its value text.
  void addEntry(const vx_wwwentry& entry);
  // The reader's step for an entry parsed from the last stored line. Only
  // when that line's own key is the entry's key does the value go, as with
  // addEntry, into the first line of that key. A line whose key merely holds
  // an entry's key ("SwissProt_SEQX", ":SwissProt_REP", "Swiss:Prot_SEQ")
  // stays as read, and no other line changes or is added for it.
  void addEntryOfLastLine(const vx_wwwentry& entry);
  // Deletes every entry and every named line; comments and blank lines stay.
  void removeAllEntries();

  // Parses one entry line (trailing blanks removed); false when it is not a
  // valid entry.
  static bool parseEntryLine(const char* line, vx_wwwentry& entry);

 private:
  const vx_wwwentry* findEntry(const char* name, int kind) const;

  std::vector<std::unique_ptr<vx_wwwentry>> entries_;
};

}  // namespace vendrax
