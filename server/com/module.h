// Process-wide state of the component module that every object shares: the lock
// count (module_lock.h) and the type library embedded in the module's own file.
#pragma once

#include "platform/win32.h"
#include "server/com/module_lock.h"

namespace vt::com {

// The type library of the module that contains this code, loaded once with
// LoadTypeLibEx(path, REGKIND_NONE) (so loading never registers anything). On
// success *library is an added reference. Fails on a platform without type
// libraries and for a module without a TYPELIB resource.
HRESULT module_type_library(ITypeLib** library) noexcept;

// The type information of an interface or coclass from that library.
HRESULT module_type_info(const GUID& guid, ITypeInfo** info) noexcept;

// IDispatch::GetTypeInfoCount and GetTypeInfo for a class whose default interface is iid.
HRESULT type_info_count(UINT* count) noexcept;
HRESULT type_info(const IID& iid, UINT index, ITypeInfo** info) noexcept;

}  // namespace vt::com
