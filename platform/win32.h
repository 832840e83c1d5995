// The Windows API surface the component is written against.
//
// On Windows this is the real SDK (mingw-w64). Everywhere else it is this
// project's own platform layer (platform/linux/), which provides the same names
// with the same meaning: HRESULTs, GUIDs, COM base interfaces, BSTR, VARIANT,
// SAFEARRAY, DATE, code pages, the registry, threads and synchronisation, files,
// modules. Component code includes only this header (plus platform/vtplat.h for
// the few portable extensions) and never a system header of either platform.
#pragma once

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <winsock2.h>
#  include <windows.h>
#  include <objbase.h>
#  include <oleauto.h>
#  include <olectl.h>
#  include <ocidl.h>
#  include <shlobj.h>
#  include <winver.h>
#else
#  include "platform/linux/wintypes.h"
#  include "platform/linux/kernel.h"
#  include "platform/linux/registry.h"
#  include "platform/linux/oleauto.h"
#  include "platform/linux/com.h"
#endif

#include "platform/vtplat.h"
