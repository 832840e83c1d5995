// DSS files on the disk: reading the header, replacing it atomically, writing new files.
#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>

#include "standins/vtcfasv/dss/dss_file.h"
#include "standins/vtcfasv/dss/dss_io.h"
#include "standins/vtcfasv/os_file.h"
#include "standins/vtcfasv/paths.h"

#ifndef _WIN32
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vtcf::dss {
namespace {

// Header edits of this process, one at a time: two handles on one file never lose
// each other's change (each edit reads the header it changes under this lock).
std::mutex& EditLock() {
  static std::mutex m;  // constant-initialised; freed with the library
  return m;
}

VTCF_RESULT Explain(std::string* why, VTCF_RESULT r, const std::string& text) {
  if (why != nullptr && why->empty()) *why = text;
  return r;
}

// The folder's entry of a renamed file reaches the disk (POSIX; Windows's rename
// with write-through does it itself).
void SyncFolder(const fs::path& folder) {
#ifndef _WIN32
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#else
  (void)folder;
#endif
}

}  // namespace

VTCF_RESULT ReadHeaderBytes(const fs::path& path, std::vector<uint8_t>* bytes, uint64_t* fileSize) {
  OsFile file;
  if (VTCF_RESULT r = file.Open(path, VTCF_GENERIC_READ, VTCF_OPEN_EXISTING); r != VTCF_S_OK) return r;
  uint64_t size = 0;
  if (VTCF_RESULT r = file.Size(&size); r != VTCF_S_OK) return r;
  bytes->assign(static_cast<size_t>(std::min<uint64_t>(size, 3 * kBlockSize)), 0);
  uint32_t read = 0;
  if (VTCF_RESULT r = file.Read(bytes->data(), static_cast<uint32_t>(bytes->size()), &read); r != VTCF_S_OK)
    return r;
  bytes->resize(read);
  if (fileSize) *fileSize = size;
  return VTCF_S_OK;
}

VTCF_RESULT ReadHeaderFile(const fs::path& path, Header* out, std::string* why) {
  std::vector<uint8_t> bytes;
  if (VTCF_RESULT r = ReadHeaderBytes(path, &bytes, nullptr); r != VTCF_S_OK)
    return Explain(why, r, "cannot read " + path.string());
  return Parse(bytes.data(), bytes.size(), out, why);
}

VTCF_RESULT WriteFileAtomically(const fs::path& path, bool replace, const ChunkSource& source, std::string* why) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // The new file is written whole beside the old one: it needs room, and a
  // write-protected medium takes none of it.
  if (VTCF_RESULT r = CheckWrite(path, true); r != VTCF_S_OK) return Explain(why, r, MediumText(r, path));
  OsFile out;
  fs::path temporary;
  if (VTCF_RESULT r = out.CreateTemporary(folder, path, &temporary); r != VTCF_S_OK)
    return Explain(why, r, "cannot create a file in " + folder.string());
  auto discard = [&](VTCF_RESULT r, const std::string& text) {
    out.Close();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return Explain(why, r, text);
  };
  VTCF_RESULT r = source([&](const uint8_t* bytes, size_t count) {
    uint32_t written = 0;
    return out.Write(bytes, static_cast<uint32_t>(count), &written);
  });
  if (r != VTCF_S_OK) return discard(r, "cannot write " + temporary.string());
  if ((r = out.Flush()) != VTCF_S_OK) return discard(r, "cannot write " + temporary.string() + " to the disk");
  out.Close();
  if ((r = CheckWrite(path, true)) != VTCF_S_OK) return discard(r, MediumText(r, path));
  if ((r = RenameFile(temporary, path, replace)) != VTCF_S_OK)
    return discard(r, r == VTCF_E_FILE_EXISTS ? path.string() + " exists" : "cannot rename to " + path.string());
  SyncFolder(folder);
  return VTCF_S_OK;
}

VTCF_RESULT UpdateHeaderFile(const fs::path& path, const std::function<VTCF_RESULT(Header&)>& change,
                             Header* result, std::string* why) {
  std::lock_guard<std::mutex> lock(EditLock());
  OsFile in;
  if (VTCF_RESULT r = in.Open(path, VTCF_GENERIC_READ, VTCF_OPEN_EXISTING); r != VTCF_S_OK)
    return Explain(why, r, "cannot open " + path.string());
  std::vector<uint8_t> block(3 * kBlockSize);
  uint32_t read = 0;
  if (VTCF_RESULT r = in.Read(block.data(), static_cast<uint32_t>(block.size()), &read); r != VTCF_S_OK)
    return Explain(why, r, "cannot read " + path.string());
  Header h;
  if (VTCF_RESULT r = Parse(block.data(), read, &h, why); r != VTCF_S_OK) return r;
  const uint8_t version = h.version;
  if (VTCF_RESULT r = change(h); r != VTCF_S_OK) return r;
  if (h.version != version) return Explain(why, VTCF_E_INVALIDARG, "a header edit cannot change the DSS version");
  block.resize(h.HeaderSize());
  if (VTCF_RESULT r = Serialize(h, block.data(), why); r != VTCF_S_OK) return r;
  uint64_t position = 0;
  if (VTCF_RESULT r = in.Seek(static_cast<int64_t>(block.size()), VTCF_FILE_BEGIN, &position); r != VTCF_S_OK)
    return Explain(why, r, "cannot read " + path.string());
  // The new file: the new header, then the audio exactly as it was.
  VTCF_RESULT r = WriteFileAtomically(path, true, [&](const ChunkSink& sink) {
    if (VTCF_RESULT w = sink(block.data(), block.size()); w != VTCF_S_OK) return w;
    std::vector<uint8_t> chunk(1u << 20);
    for (;;) {
      uint32_t n = 0;
      if (VTCF_RESULT e = in.Read(chunk.data(), static_cast<uint32_t>(chunk.size()), &n); e != VTCF_S_OK) return e;
      if (n == 0) {
        in.Close();  // Windows renames over no file that is still open
        return VTCF_S_OK;
      }
      if (VTCF_RESULT w = sink(chunk.data(), n); w != VTCF_S_OK) return w;
    }
  }, why);
  if (r == VTCF_S_OK && result != nullptr) *result = std::move(h);
  return r;
}

VTCF_RESULT WriteHeaderFile(const fs::path& path, const Header& h, std::string* why) {
  return UpdateHeaderFile(path, [&](Header& current) {
    current = h;
    return VTCF_S_OK;
  }, nullptr, why);
}

}  // namespace vtcf::dss
