// Small helpers of the OLE Automation tests: reference-counting fake objects and
// readable text of BSTRs. Platform-neutral: the same tests run against Windows'
// oleaut32.
#pragma once

#include <cstring>
#include <string>

#include "platform/holders.h"
#include "platform/win32.h"

namespace oletest {

// IID_IUnknown and IID_IDispatch by value, so that the tests need no COM runtime.
inline const GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline const GUID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// An object that counts its references and answers IUnknown and, when
// `valueProperty` is set, IDispatch with a value property (DISPID_VALUE) of that
// value. Lives on the stack; the count only tells the tests what happened.
struct CountedObject : IDispatch {
  ULONG refs = 1;
  bool dispatch = false;
  LONG value = 0;
  int invokes = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, kIidUnknown) || (dispatch && IsEqualIID(riid, kIidDispatch))) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    ++invokes;
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = value;
    return S_OK;
  }
};

// The characters of a BSTR as UTF-8, for readable comparisons.
inline std::string Text(BSTR b) { return b ? VtToUtf8(VtStringView(b, SysStringLen(b))) : std::string("<null>"); }

inline std::string Text(const WCHAR* s, size_t n) { return VtToUtf8(VtStringView(s, n)); }

// Values freed when they go out of scope.
using ScopedVariant = vt::unique_variant;
using ScopedBstr = vt::unique_bstr;
using ScopedArray = vt::unique_safearray;

}  // namespace oletest
