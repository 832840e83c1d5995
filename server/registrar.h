// Registration of the module's classes, its AppID and its type library under
// HKEY_CLASSES_ROOT, and their removal.
#pragma once

#include "platform/win32.h"

namespace vt::server {

// The AppID, which is the type library's identifier too.
const GUID& AppId();
// "{xxxxxxxx-...}" as the registry stores GUIDs.
VtString GuidString(REFGUID guid);

// Writes the AppID keys, then every class of the class table in table order, then
// registers the type library from modulePath (where the platform has type libraries).
// The thread locale is the system default for the duration. The first failure ends the walk.
HRESULT RegisterServer(const VtString& modulePath);
// Removes what RegisterServer wrote, except the keys that are never removed
// (HKCR\CLSID, HKCR\AppID).
HRESULT UnregisterServer(const VtString& modulePath);

}  // namespace vt::server
