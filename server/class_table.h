// The module's class table: every class the component registers, in the order
// registration walks it (the coclasses' order in the interface definitions).
#pragma once

#include <span>

#include "platform/win32.h"

namespace vt::server {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct ClassEntry {
  const CLSID* clsid;
  const char* className;              // "CVTSPDevice"
  const WCHAR* versionIndependentProgId;
  const WCHAR* progId;                // versioned, ends in ".1"
  bool aggregatable;                  // the coclass is [aggregatable]
  CreateInstanceFn create;            // null while the class is not part of the build
};

std::span<const ClassEntry> ClassTable();
const ClassEntry* FindClass(REFCLSID clsid);

// "CVTSPDevice" -> "CVTSPDevice Object".
VtString FriendlyName(const ClassEntry& entry);

}  // namespace vt::server
