// The module's class table: every class the component registers, in the order
// registration walks it.
#pragma once

#include <span>

#include "platform/win32.h"

namespace vt::server {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

enum ClassFlags : unsigned {
  kAggregatable = 1u << 0,  // type-library flag
  kHidden = 1u << 1,        // type-library flag
};

enum class Creation {
  kStandalone,      // created alone or as part of an aggregate
  kAggregateOnly,   // exists only inside an aggregate
};

struct ClassEntry {
  const CLSID* clsid;
  const char* className;              // "CVTSPDevice"
  const WCHAR* versionIndependentProgId;
  const WCHAR* progId;                // versioned, ends in ".1"
  unsigned typeLibFlags;
  Creation creation;
  CreateInstanceFn create;            // null while the class is not part of the build
};

std::span<const ClassEntry> ClassTable();
const ClassEntry* FindClass(REFCLSID clsid);

// "CVTSPDevice" -> "CVTSPDevice Object".
VtString FriendlyName(const ClassEntry& entry);

}  // namespace vt::server
