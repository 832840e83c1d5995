// A registry of a test's own: on Linux a fresh folder named by VTSP_REGISTRY_ROOT
// for the fixture's lifetime (the previous setting is restored afterwards).
#pragma once

#ifndef _WIN32
#  include <unistd.h>

#  include <cstdlib>
#  include <filesystem>
#  include <fstream>
#  include <iterator>
#  include <optional>
#  include <string>

#  include "tests/support/environment.h"

// Makes a uniquely named folder, points the environment variable at it and undoes both on
// destruction. Read, Write and Path take file names relative to that folder.
class TempRegistryRoot {
 public:
  TempRegistryRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vtreg-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so dir_ can be copied only afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    root_.emplace("VTSP_REGISTRY_ROOT", dir_);
  }
  ~TempRegistryRoot() {
    // The variable goes first, so it does not name a folder that is already deleted.
    root_.reset();
    std::error_code ec;
    // With the error_code overload a failed removal is ignored.
    std::filesystem::remove_all(dir_, ec);
  }
  TempRegistryRoot(const TempRegistryRoot&) = delete;
  TempRegistryRoot& operator=(const TempRegistryRoot&) = delete;

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& file) const { return dir_ + "/" + file; }
  std::string Read(const std::string& file) const {
    std::ifstream in(Path(file), std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& file, const std::string& bytes) const {
    std::ofstream out(Path(file), std::ios::binary | std::ios::trunc);
    out << bytes;
  }

 private:
  std::string dir_;
  std::optional<vttest::ScopedEnv> root_;
};
#endif
