// Plug-in discovery: which plug-in modules the device enumerator loads.
//
// Registry key "Software\Veltra\RecorderHub" (HKEY_CURRENT_USER when its
// "CurrentUser" is non-zero, else HKEY_LOCAL_MACHINE):
//   "AutoSelect"   DWORD, default 1: load the standard plug-in for the session type
//                  ("vtadcom" + module suffix locally, "vtadcomct" + suffix in a
//                  remote session), ignoring the two values below.
//   "PluginEnable" DWORD, default 0 (only with AutoSelect 0): non-zero loads
//                  "DefaultFile" alone, zero every "vtadcom*" module of the folder.
//   "DefaultFile"  string, default "vtadcom" + module suffix.
//   "PluginPath"   string, default kDefaultPluginFolder.
// For each chosen file a CServiceProviderDllLoader and a CServiceProviderCtrl are
// made and handed to the owner (the device enumerator), which then builds its
// device array.
#pragma once

#include <memory>

#include "platform/win32.h"
#include "plugins/plugin_controller.h"
#include "plugins/plugin_loader.h"

// What discovery needs of the enumerator that owns the plug-ins.
class IPluginDiscoveryOwner {
 public:
  // Appends the controller to the controller array and the loader to the loader
  // array (same position). On failure both are discarded.
  virtual HRESULT AddPlugin(std::unique_ptr<CServiceProviderDllLoader> loader,
                            std::unique_ptr<CServiceProviderCtrl> controller) = 0;
  // Initialises every controller and creates the device objects.
  virtual HRESULT InitializeDeviceArray() = 0;

 protected:
  ~IPluginDiscoveryOwner() = default;
};

namespace vt::plugin {
#ifdef _WIN32
inline constexpr WCHAR kDefaultPluginFolder[] = W("C:\\Program Files\\Veltra\\PluginFolder");
#else
inline constexpr WCHAR kDefaultPluginFolder[] = W("/opt/Veltra/PluginFolder");
#endif
inline constexpr WCHAR kPluginKey[] = W("Software\\Veltra\\RecorderHub");
inline constexpr WCHAR kPluginPrefix[] = W("vtadcom");
inline constexpr WCHAR kLocalSessionPlugin[] = W("vtadcom") VT_MODULE_SUFFIX;
inline constexpr WCHAR kRemoteSessionPlugin[] = W("vtadcomct") VT_MODULE_SUFFIX;
}  // namespace vt::plugin

class CPluginDiscovery {
 public:
  // defaultFolder: the plug-in folder used when the registry names none.
  explicit CPluginDiscovery(IPluginDiscoveryOwner& owner, LPCWSTR defaultFolder = vt::plugin::kDefaultPluginFolder)
      : m_owner(owner), m_defaultFolder(defaultFolder) {}

  // Reads the registry and loads the chosen plug-ins.
  HRESULT InitializeEnumuration();
  // Loads file (or, when file is null, every module) of folder whose name begins
  // with "vtadcom".
  HRESULT InitializeDllEnumuration(LPCWSTR folder, LPCWSTR file);

 private:
  HRESULT Enumerate();
  HRESULT EnumerateFolder(LPCWSTR folder, LPCWSTR file);

  IPluginDiscoveryOwner& m_owner;
  LPCWSTR m_defaultFolder;
};
