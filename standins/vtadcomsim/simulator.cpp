#include "standins/vtadcomsim/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/win32.h"
#include "standins/vtadcomsim/json_reader.h"

#ifndef _WIN32
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vtsim {
namespace {

const WCHAR kRegistryKey[] = W("Software\\Veltra\\VirtualRecorder");

// A string value of the key, or nullopt when the key or the value is missing.
std::optional<std::u16string> RegistryString(HKEY key, const WCHAR* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::vector<WCHAR> data(size / sizeof(WCHAR) + 1, 0);
  DWORD got = static_cast<DWORD>((data.size() - 1) * sizeof(WCHAR));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) != ERROR_SUCCESS)
    return std::nullopt;
  std::u16string out;
  for (size_t i = 0; i < got / sizeof(WCHAR) && data[i] != 0; ++i) out.push_back(static_cast<char16_t>(data[i]));
  return out;
}

fs::path DefaultStateRoot() {
#ifdef _WIN32
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local)
    return fs::path(local) / "Veltra" / "vtadcomsim";
  return fs::temp_directory_path() / "vtadcomsim";
#else
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return fs::path(state) / "veltra" / "vtadcomsim";
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "state" / "veltra" / "vtadcomsim";
  return fs::path("/tmp") / ("vtadcomsim-" + std::to_string(::getuid())) / "state";
#endif
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::vector<std::string> Words(const std::string& line, size_t max, std::string* rest) {
  std::vector<std::string> words;
  size_t i = 0;
  while (words.size() < max) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    words.push_back(line.substr(i, j - i));
    i = j;
  }
  if (rest) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    *rest = line.substr(std::min(i, line.size()));
  }
  return words;
}

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

std::string ResultText(int32_t result) {
  switch (result) {
    case VTSIM_E_NOT_INITIALIZED: return "the plug-in is not initialised";
    case VTSIM_E_NO_DEVICE: return "no such device";
    case VTSIM_E_NOT_SUPPORTED: return "not possible for this device";
    case VTSIM_E_INVALIDARG: return "bad argument";
    case VTSIM_E_ALREADY_EXISTS: return "already attached";
    default: return "failed " + Hex32(static_cast<uint32_t>(result));
  }
}

}  // namespace

Config ReadConfig() {
  Config config;
  config.stateRoot = DefaultStateRoot();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return config;
  if (auto v = RegistryString(key, W("ProfilePath")); v && !v->empty()) config.profilePath = PathFromUtf8(Utf16ToUtf8(*v));
  if (auto v = RegistryString(key, W("StatePath")); v && !v->empty()) config.stateRoot = PathFromUtf8(Utf16ToUtf8(*v));
  if (auto v = RegistryString(key, W("ControlPath"))) {
    config.controlEnabled = !v->empty();
    config.controlPath = Utf16ToUtf8(*v);
  }
  RegCloseKey(key);
  return config;
}

#ifdef _WIN32
// ExitProcess ends every other thread before a module's static objects are
// destroyed, and destroying a condition variable that a killed thread waited on
// never returns (winpthreads): a process that ends while the plug-in is
// initialised would hang on its way out. So on Windows the simulator lives on the
// heap and is destroyed only when the module is unloaded while the process goes
// on (DllMain, below).
namespace {
Simulator* g_simulator = nullptr;
}  // namespace

Simulator& Simulator::Instance() {
  static Simulator* simulator = g_simulator = new Simulator;
  return *simulator;
}
#else
Simulator& Simulator::Instance() {
  static Simulator simulator;
  return simulator;
}
#endif

Simulator::~Simulator() {
  // The module is unloaded (or the process ends) without VTSP_Terminate: stop
  // the threads so that none runs in unmapped code.
  StopThreads();
}

void Simulator::StopThreads() {
  std::unique_ptr<ControlChannel> channel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    channel = std::move(channel_);
  }
  channel.reset();  // joins its thread, which may be waiting for the lock
  pump_.Stop();
}

int32_t Simulator::Initialize(const VTSP_INIT_RECORD* record) {
  if (!record) return VTSIM_E_POINTER;
  if (record->dwSize != VTSP_INIT_RECORD_SIZE) return VTSIM_E_INVALIDARG;
  Terminate();  // a second initialisation starts afresh
  Config config = ReadConfig();
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = std::move(config);
  problems_.clear();
  pump_.Start(*record);
  initialized_ = true;
  LoadStartProfilesLocked();
  channelError_.clear();
  if (!config_.controlEnabled) {
    channelError_ = "the control channel is turned off (ControlPath is empty)";
  } else {
    channel_ = ControlChannel::Start(config_.controlPath, [this](const std::string& line) { return Command(line); },
                                     channelError_);
  }
  return VTSIM_S_OK;
}

void Simulator::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    initialized_ = false;  // from here on every call answers "not initialised"
  }
  StopThreads();
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.clear();
  internal_ = 0;
  enumeration_.clear();
  enumPosition_ = 0;
}

void Simulator::LoadStartProfilesLocked() {
  const fs::path& path = config_.profilePath;
  if (path.empty()) return;
  std::error_code ec;
  std::vector<fs::path> files;
  if (fs::is_directory(path, ec)) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (it->path().extension() == ".json" && it->is_regular_file(fec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  } else if (fs::exists(path, ec)) {
    files.push_back(path);
  } else {
    ReportLocked(PathToUtf8(path) + ": (ProfilePath): neither a folder nor a file", 0);
    return;
  }
  for (const auto& file : files) {
    std::string message;
    AttachLocked(file, true, nullptr, message);
  }
}

void Simulator::ReportLocked(const std::string& text, uint32_t handle) {
  problems_.push_back(text);
  const uint32_t number = static_cast<uint32_t>(problems_.size());
  std::error_code ec;
  fs::create_directories(config_.stateRoot, ec);
  std::ofstream log(config_.stateRoot / "vtadcomsim.log", std::ios::app | std::ios::binary);
  if (log) log << Now() << " problem " << number << ": " << text << "\n";
  pump_.Post(Event{Event::Kind::Error, VTSIM_ERROR_PROFILE, handle, number, 0});
}

int32_t Simulator::AttachLocked(const fs::path& file, bool atStart, uint32_t* handle, std::string& message) {
  const std::string name = PathToUtf8(file);
  try {
    Profile profile = LoadProfile(file);
    if (profile.internal && !atStart)
      throw ProfileError(name, "internal",
                         "an internal device is present from the start (ProfilePath); it cannot be attached");
    if (profile.internal && internal_ != 0)
      throw ProfileError(name, "internal", "the plug-in already has an internal device (" +
                                               devices_.at(internal_)->profile().serialFolder + ")");
    for (const auto& [h, d] : devices_)
      if (d->profile().serialFolder == profile.serialFolder)
        throw ProfileError(name, "identity.serialNumber",
                           "a device with the serial number " + profile.serialFolder + " is already attached (" +
                               PathToUtf8(d->profile().file) + ")");
    const uint32_t h = nextHandle_++;
    auto device = std::make_unique<Device>(std::move(profile), h, config_.stateRoot);
    device->PrepareFolders();
    try {
      device->LoadState();
    } catch (const ProfileError& e) {
      // The device works with its factory values; the bad state file is kept aside.
      ReportLocked(std::string(e.what()) + " (set aside as state.json.bad; the device starts from its profile)", h);
    }
    const bool internal = device->profile().internal;
    devices_.emplace(h, std::move(device));
    if (internal) internal_ = h;
    if (handle) *handle = h;
    if (!atStart) pump_.Post(Event{Event::Kind::Status, VTSP_NOTIFY_DEVICE_ARRIVED, h, 0, 0});
    return VTSIM_S_OK;
  } catch (const ProfileError& e) {
    message = e.what();
  } catch (const std::exception& e) {
    message = name + ": (file): " + e.what();
  }
  ReportLocked(message, 0);
  return VTSIM_E_BAD_PROFILE;
}

int32_t Simulator::PrepareEnumeration(uint32_t* reserved) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  enumeration_.clear();
  for (const auto& [h, d] : devices_)
    if (h != internal_) enumeration_.push_back(h);
  enumPosition_ = 0;
  if (reserved) *reserved = static_cast<uint32_t>(enumeration_.size());
  return VTSIM_S_OK;
}

int32_t Simulator::EnumNext(VTSP_DEVICE_INFO* info) {
  if (!info) return VTSIM_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  while (enumPosition_ < enumeration_.size()) {
    auto it = devices_.find(enumeration_[enumPosition_++]);
    if (it == devices_.end()) continue;  // detached since the enumeration began
    *info = it->second->Info();
    return VTSIM_S_OK;
  }
  return VTSIM_E_NO_MORE_ITEMS;
}

int32_t Simulator::GetDeviceInfo(uint32_t handle, VTSP_DEVICE_INFO* info) {
  if (!info) return VTSIM_E_POINTER;
  return WithDevice(handle, [&](Device& d) {
    *info = d.Info();
    return VTSIM_S_OK;
  });
}

int32_t Simulator::GetInternalDeviceInfo(VTSP_DEVICE_INFO* info) {
  if (!info) return VTSIM_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  if (internal_ == 0) return VTSIM_E_NOT_SUPPORTED;
  *info = devices_.at(internal_)->Info();
  return VTSIM_S_OK;
}

int32_t Simulator::Attach(const fs::path& profile, uint32_t* handle, std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    message = "the plug-in is not initialised";
    return VTSIM_E_NOT_INITIALIZED;
  }
  return AttachLocked(profile, false, handle, message);
}

int32_t Simulator::Detach(uint32_t handle, std::string* serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  auto it = devices_.find(handle);
  if (it == devices_.end()) return VTSIM_E_NO_DEVICE;
  if (handle == internal_) return VTSIM_E_NOT_SUPPORTED;  // the internal device never leaves
  if (serial) *serial = it->second->profile().serialFolder;
  devices_.erase(it);  // from now on the device no longer answers
  pump_.Post(Event{Event::Kind::Status, VTSP_NOTIFY_DEVICE_REMOVED, handle, 0, 0});
  return VTSIM_S_OK;
}

int32_t Simulator::FindBySerial(const std::string& serial, uint32_t* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  for (const auto& [h, d] : devices_) {
    if (d->profile().serialFolder == serial) {
      if (handle) *handle = h;
      return VTSIM_S_OK;
    }
  }
  return VTSIM_E_NO_DEVICE;
}

int32_t Simulator::Raise(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  if (devices_.find(event.handle) == devices_.end()) return VTSIM_E_NO_DEVICE;
  pump_.Post(event);
  return VTSIM_S_OK;
}

int32_t Simulator::Describe(uint32_t handle, std::string& json) {
  return WithDevice(handle, [&](Device& d) {
    json = d.DescribeJson();
    return VTSIM_S_OK;
  });
}

int32_t Simulator::Problems(std::vector<std::string>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out = problems_;
  return initialized_ ? VTSIM_S_OK : VTSIM_E_NOT_INITIALIZED;
}

int32_t Simulator::WaitIdle(uint32_t timeoutMilliseconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  }
  return pump_.WaitIdle(timeoutMilliseconds) ? VTSIM_S_OK : VTSIM_E_TIMEOUT;
}

int32_t Simulator::ControlPath(std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    text = "the plug-in is not initialised";
    return VTSIM_E_NOT_INITIALIZED;
  }
  if (!channel_) {
    text = channelError_;
    return VTSIM_E_NOT_SUPPORTED;
  }
  text = channel_->path();
  return VTSIM_S_OK;
}

Device* Simulator::ResolveLocked(const std::string& name) {
  for (const auto& [h, d] : devices_)
    if (d->profile().serialFolder == name) return d.get();
  if (auto number = ParseU32(name)) {
    auto it = devices_.find(*number);
    if (it != devices_.end()) return it->second.get();
  }
  return nullptr;
}

std::string Simulator::Command(const std::string& line) {
  try {
    std::string rest;
    std::vector<std::string> w = Words(line, 1, &rest);
    if (w.empty()) return "error empty command";
    const std::string& verb = w[0];
    auto number = [](const std::string& text, uint32_t& out) {
      auto v = ParseU32(text);
      if (v) out = *v;
      return v.has_value();
    };
    // The handle of DEVICE, or an answer explaining why there is none.
    auto device = [&](const std::string& name, uint32_t& handle) -> std::string {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!initialized_) return "error the plug-in is not initialised";
      Device* d = ResolveLocked(name);
      if (!d) return "error no device \"" + name + "\"";
      handle = d->handle();
      return std::string();
    };

    if (verb == "ping") return "ok vtadcomsim " + std::to_string(VTSIM_CONTROL_VERSION);
    if (verb == "attach") {
      if (rest.empty()) return "error usage: attach PATH";
      uint32_t handle = 0;
      std::string message;
      int32_t r = Attach(PathFromUtf8(rest), &handle, message);
      if (r < 0) return "error " + message;
      std::string serial;
      WithDevice(handle, [&](Device& d) {
        serial = d.profile().serialFolder;
        return 0;
      });
      return "ok " + std::to_string(handle) + " " + serial;
    }
    if (verb == "list") {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!initialized_) return "error the plug-in is not initialised";
      std::string answer = "ok " + std::to_string(devices_.size());
      for (const auto& [h, d] : devices_)
        answer += " " + std::to_string(h) + ":" + d->profile().serialFolder + (h == internal_ ? ":internal" : "");
      return answer;
    }
    if (verb == "problems") {
      std::vector<std::string> list;
      if (Problems(list) < 0) return "error the plug-in is not initialised";
      return "ok " + Json(list).dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    std::vector<std::string> args = Words(rest, 2, &rest);
    if (verb == "detach" || verb == "state") {
      if (args.size() != 1 || !rest.empty()) return "error usage: " + verb + " DEVICE";
      uint32_t handle = 0;
      if (auto e = device(args[0], handle); !e.empty()) return e;
      if (verb == "state") {
        std::string json;
        int32_t r = Describe(handle, json);
        return r < 0 ? "error " + ResultText(r) : "ok " + json;
      }
      std::string serial;
      int32_t r = Detach(handle, &serial);
      return r < 0 ? "error " + ResultText(r) : "ok " + std::to_string(handle) + " " + serial;
    }
    if (verb == "changed" || verb == "error" || verb == "notify") {
      const std::string usage = verb == "changed" ? "changed DEVICE CODE"
                                : verb == "error" ? "error DEVICE CODE [PARAM]"
                                                  : "notify DEVICE CODE [PARAM [TEXT]]";
      if (args.size() != 2) return "error usage: " + usage;
      uint32_t handle = 0, code = 0, parameter = 0;
      if (auto e = device(args[0], handle); !e.empty()) return e;
      if (!number(args[1], code)) return "error CODE must be a number, found \"" + args[1] + "\"";
      std::string text;
      if (!rest.empty()) {
        if (verb == "changed") return "error usage: " + usage;
        std::vector<std::string> more = Words(rest, 1, &text);
        if (!number(more[0], parameter)) return "error PARAM must be a number, found \"" + more[0] + "\"";
        if (verb == "error" && !text.empty()) return "error usage: " + usage;
      }
      Event e{Event::Kind::Status, code, handle, parameter, 0};
      if (verb == "changed") {
        e.code = VTSP_NOTIFY_DEVICE_INFO_CHANGED;
        e.parameter = code <= 0xFFFF ? (0x10000u | code) : code;
      } else if (verb == "error") {
        e.kind = Event::Kind::Error;
      } else {
        e.text = VTSP_PackText8(text.c_str());
      }
      int32_t r = Raise(e);
      return r < 0 ? "error " + ResultText(r) : "ok " + std::to_string(handle);
    }
    return "error unknown command \"" + verb + "\" (commands: ping, attach, detach, changed, error, notify, list, "
           "state, problems)";
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
}

}  // namespace vtsim

#ifdef _WIN32
// reserved is null for FreeLibrary and non-null when the process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    delete vtsim::g_simulator;
    vtsim::g_simulator = nullptr;
  }
  return TRUE;
}
#endif
