// Loading the audio module (see audio_codec.h): once per process, on first use.
#include "standins/vtcfasv/audio_codec.h"

#ifndef _WIN32
#  include <dlfcn.h>

#  include <filesystem>

#  include "platform/win32.h"
#  include "platform/vtplat.h"  // VtModuleFromAddress, a function of libvtplatform.so
#endif

namespace vtcf {
namespace {

// Finds the audio module beside libvtplatform.so, opens it, checks its function table and keeps
// the outcome for the life of the process. The first call of AudioCodec runs Load; later calls
// hand out the stored Loaded, which holds either the table or the reason there is none. A failure
// is kept too, so a module installed afterwards is seen only by a new process.
struct Loaded {
  const VtcfAudioCodec* codec = nullptr;
  std::string why;  // when codec is null
};

#ifdef _WIN32

Loaded Load() { return {nullptr, "this build of the library has no audio module (it was built without FFmpeg)"}; }

#else

// dlerror reports a failure once and then clears it, so this is called right after the failed
// call.
std::string DlText() {
  const char* text = dlerror();
  return text != nullptr ? text : "no reason given";
}

Loaded Load() {
  Loaded l;
  Dl_info platform{};
  // Asks the dynamic linker which file holds a function of libvtplatform.so; that file's folder is
  // where the module belongs.
  if (dladdr(reinterpret_cast<const void*>(&VtModuleFromAddress), &platform) == 0 || platform.dli_fname == nullptr) {
    l.why = "the folder of libvtplatform.so, where the audio module " + std::string(kAudioCodecFile) +
            " belongs, is not known";
    return l;
  }
  const std::string path = (std::filesystem::path(platform.dli_fname).parent_path() / kAudioCodecFile).string();
  const std::string remedy = ": build the target vtcfcodec or install the library again";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    l.why = "the audio module \"" + path + "\" was not found" + remedy;
    return l;
  }
  // Loaded for good: FFmpeg's libraries are not made to be unloaded.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    l.why = "the audio module does not load (" + DlText() + ")" + remedy;
    return l;
  }
  const auto entry = reinterpret_cast<VtcfAudioCodecEntry>(dlsym(module, kAudioCodecEntry));
  if (entry == nullptr) {
    l.why = "the audio module \"" + path + "\" has no entry point " + kAudioCodecEntry + remedy;
    return l;
  }
  const VtcfAudioCodec* codec = entry();
  // The version is the table's first field and is checked before the others, whose layout depends
  // on it.
  if (codec == nullptr || codec->version != kAudioCodecVersion) {
    l.why = "the audio module \"" + path + "\" is of version " + (codec ? std::to_string(codec->version) : "(none)") +
            ", this library needs version " + std::to_string(kAudioCodecVersion) + remedy;
    return l;
  }
  l.codec = codec;
  return l;
}

#endif

}  // namespace

const VtcfAudioCodec* AudioCodec(std::string* why) {
  static const Loaded loaded = Load();  // thread-safe, once
  if (loaded.codec == nullptr && why != nullptr) *why = loaded.why;
  return loaded.codec;
}

}  // namespace vtcf
