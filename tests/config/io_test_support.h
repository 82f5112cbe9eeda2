// Temporary folders and an independent zlib (python3's) for the file source,
// HTTP and compression tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace io_test {

class TempFolder {
 public:
  TempFolder() {
    std::string templ = std::string(::testing::TempDir()) + "/vxio_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

inline bool havePython() { return std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0; }

// Runs a python3 program (a fixed text of the test) with the folder as its
// working directory; true when it succeeded.
inline bool runPython(const TempFolder& folder, const std::string& program) {
  folder.write("prog.py", program);
  std::string cmd = "cd '" + folder.path() + "' && python3 prog.py";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace io_test
