// Modules of the Linux platform layer: shared objects loaded with dlopen. An
// HMODULE is the dlopen handle. As on Windows, GetProcAddress finds only the
// module's own exports (not those of the libraries it depends on); ordinals come
// from the module's VtOrdinalExports table.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/kernel_internal.h"

using namespace vtkernel;

namespace {

std::string MainExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

struct link_map* LinkMapOf(void* handle) {
  struct link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

void* MainProgramHandle() { return ::dlopen(nullptr, RTLD_LAZY); }

// True when `address` lies in a loaded segment of the module `map` (or when that
// cannot be told). Walks the program headers of the loaded objects: a plug-in's
// few hundred exports are bound at every load, and dladdr, which also looks for
// the nearest symbol, costs ten times as much.
bool BelongsTo(const void* address, const struct link_map* map) {
  if (!map) return true;
  struct Query {
    const struct link_map* map;
    uintptr_t address;
    bool found = false;
    bool inside = false;
  } query{map, reinterpret_cast<uintptr_t>(address)};
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        auto* q = static_cast<Query*>(data);
        if (info->dlpi_addr != q->map->l_addr || info->dlpi_name != q->map->l_name) return 0;
        q->found = true;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_LOAD && q->address >= start && q->address < start + ph.p_memsz) q->inside = true;
        }
        return 1;
      },
      &query);
  return !query.found || query.inside;
}

void* OwnSymbol(void* handle, const char* name) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol || !BelongsTo(symbol, LinkMapOf(handle))) return nullptr;
  return symbol;
}

// The Win32 error for a module that dlopen refused: a missing file, a file that is
// not a module of this machine, or a module whose dependencies are missing.
DWORD LoadFailure(const std::string& path, const char* message) {
  if (path.find('/') == std::string::npos) return ERROR_MOD_NOT_FOUND;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_MOD_NOT_FOUND;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  ElfW(Ehdr) header;
  ssize_t got = ::read(fd, &header, sizeof header);
  ::close(fd);
  bool elf = got == static_cast<ssize_t>(sizeof header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0;
#if defined(__x86_64__)
  const unsigned short machine = EM_X86_64;
#elif defined(__aarch64__)
  const unsigned short machine = EM_AARCH64;
#else
  const unsigned short machine = header.e_machine;
#endif
  if (!elf || header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_machine != machine || header.e_type != ET_DYN)
    return ERROR_BAD_EXE_FORMAT;
  if (message && std::strstr(message, "undefined symbol")) return ERROR_PROC_NOT_FOUND;
  return ERROR_MOD_NOT_FOUND;  // a dependency is missing
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

extern "C" {

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  (void)dwFlags;  // the search-path flags have no meaning for dlopen; dependencies follow RUNPATH
  if (!lpLibFileName || hFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = NativePath(lpLibFileName);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A bare name is looked for in the executable's folder first, as Windows does.
  if (path.find('/') == std::string::npos) {
    std::string beside = FolderOf(MainExecutablePath()) + path;
    struct stat st;
    if (!beside.empty() && beside != path && ::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) path = beside;
  }
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* message = ::dlerror();
    SetLastError(LoadFailure(path, message));
    return nullptr;
  }
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* handle = hModule ? static_cast<void*>(hModule) : MainProgramHandle();
  if (!handle || !lpProcName) {
    SetLastError(handle ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (IS_INTRESOURCE(lpProcName)) {
    WORD ordinal = LOWORD(reinterpret_cast<ULONG_PTR>(lpProcName));
    const auto* table = static_cast<const VtOrdinalExport*>(OwnSymbol(handle, VT_ORDINAL_TABLE_SYMBOL));
    for (; table && ordinal != 0 && table->ordinal != 0; ++table) {
      if (table->ordinal == ordinal && table->proc) return reinterpret_cast<FARPROC>(table->proc);
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = OwnSymbol(handle, lpProcName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule || ::dlclose(hLibModule) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path;
  if (hModule) {
    struct link_map* map = LinkMapOf(hModule);
    if (!map) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    if (map->l_name && *map->l_name) {
      char resolved[PATH_MAX];
      path = ::realpath(map->l_name, resolved) ? resolved : map->l_name;
    }
  }
  if (path.empty()) path = MainExecutablePath();  // the main program has no name of its own
  if (path.empty()) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  VtString wide = VtFromUtf8(path);
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide.size() >= nSize) {  // truncated and terminated, as Windows does
    std::char_traits<WCHAR>::copy(lpFilename, wide.data(), nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::char_traits<WCHAR>::copy(lpFilename, wide.data(), wide.size());
  lpFilename[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

}  // extern "C"

HMODULE VtModuleFromAddress(const void* address) {
  Dl_info info;
  struct link_map* map = nullptr;
  if (!address || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map)
    return nullptr;
  if (!map->l_name || !*map->l_name) return static_cast<HMODULE>(MainProgramHandle());
  // Look the module up without adding a reference: it is loaded already.
  void* handle = ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return nullptr;
  ::dlclose(handle);
  return static_cast<HMODULE>(handle);
}
