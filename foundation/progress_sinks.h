// The client's progress interfaces for background transfers and conversions.
//
// These declarations stand in for the ones generated from the component's
// interface definitions; once those exist, this header includes the generated
// header instead. The include guards follow the generated headers' convention, so
// whichever comes first wins and the two never clash.
#pragma once

#include "platform/win32.h"

#ifndef __IVTSPFileProgressNotification_INTERFACE_DEFINED__
#  define __IVTSPFileProgressNotification_INTERFACE_DEFINED__
// Byte progress of move, copy, download and upload (DISPID 1).
struct IVTSPFileProgressNotification : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONGLONG totalFileSize, ULONGLONG totalBytesTransferred) = 0;
};
#endif

#ifndef __IVTSPFileProgressNotification2_INTERFACE_DEFINED__
#  define __IVTSPFileProgressNotification2_INTERFACE_DEFINED__
// Percent progress of a DSS-to-WAV conversion, 0 to 100 (DISPID 1).
struct IVTSPFileProgressNotification2 : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONG percentage) = 0;
};
#endif
