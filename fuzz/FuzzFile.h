// A scratch folder for the fuzz targets whose readers take a file name: each input is written to
// a file there before the reader runs. The folder is made under TMPDIR (or /tmp), lives for the
// process and is removed at exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzfile {

class Scratch {
 public:
  Scratch() {
    std::string templ = (std::filesystem::temp_directory_path() / "tarvolin-fuzz-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    dir_ = templ;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string Put(const char* name, const uint8_t* data, size_t size) const {
    std::string path = dir_ + "/" + name;
    if (std::FILE* fp = std::fopen(path.c_str(), "wb")) {
      if (size) std::fwrite(data, 1, size, fp);
      std::fclose(fp);
    }
    return path;
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

inline Scratch& GetScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace fuzzfile
