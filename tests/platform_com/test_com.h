// The classes and interface of the test COM module (test_com_module.cpp).
#pragma once

#include "platform/win32.h"

// {6B1D2E40-3C55-4E0B-9F1A-2D7C8E5A9B01}
inline constexpr CLSID CLSID_TestCounter = {0x6B1D2E40, 0x3C55, 0x4E0B, {0x9F, 0x1A, 0x2D, 0x7C, 0x8E, 0x5A, 0x9B, 0x01}};
// A class the module's registration names but the module does not serve.
// {6B1D2E40-3C55-4E0B-9F1A-2D7C8E5A9B02}
inline constexpr CLSID CLSID_TestMissing = {0x6B1D2E40, 0x3C55, 0x4E0B, {0x9F, 0x1A, 0x2D, 0x7C, 0x8E, 0x5A, 0x9B, 0x02}};
// {6B1D2E40-3C55-4E0B-9F1A-2D7C8E5A9B03}
inline constexpr IID IID_ITestCounter = {0x6B1D2E40, 0x3C55, 0x4E0B, {0x9F, 0x1A, 0x2D, 0x7C, 0x8E, 0x5A, 0x9B, 0x03}};

inline constexpr const char* kTestCounterProgId = "VtTest.Counter.1";

struct ITestCounter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Add(LONG amount, LONG* total) = 0;
};
