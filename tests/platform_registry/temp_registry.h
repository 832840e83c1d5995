// A registry of a test's own: on Linux a fresh folder named by VTSP_REGISTRY_ROOT
// for the fixture's lifetime (the previous setting is restored afterwards).
#pragma once

#ifndef _WIN32
#  include <unistd.h>

#  include <cstdlib>
#  include <filesystem>
#  include <fstream>
#  include <iterator>
#  include <string>

class TempRegistryRoot {
 public:
  TempRegistryRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vtreg-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    if (const char* old = std::getenv("VTSP_REGISTRY_ROOT")) {
      hadOld_ = true;
      old_ = old;
    }
    setenv("VTSP_REGISTRY_ROOT", dir_.c_str(), 1);
  }
  ~TempRegistryRoot() {
    if (hadOld_) setenv("VTSP_REGISTRY_ROOT", old_.c_str(), 1);
    else unsetenv("VTSP_REGISTRY_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempRegistryRoot(const TempRegistryRoot&) = delete;
  TempRegistryRoot& operator=(const TempRegistryRoot&) = delete;

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& file) const { return dir_ + "/" + file; }
  std::string Read(const std::string& file) const {
    std::ifstream in(Path(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& file, const std::string& bytes) const {
    std::ofstream out(Path(file), std::ios::binary | std::ios::trunc);
    out << bytes;
  }

 private:
  std::string dir_;
  std::string old_;
  bool hadOld_ = false;
};
#endif
