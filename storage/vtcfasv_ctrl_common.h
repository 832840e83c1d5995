// What the controller's operations share: the trace lines of failures, the
// client's paths into the library's buffers, the lock and busy rule.
#pragma once

#include "foundation/result_codes.h"
#include "foundation/trace.h"
#include "foundation/trace_return.h"
#include <type_traits>

#include "platform/win32.h"
#include "storage/include/vtcfasv.h"

namespace vt::storage::ctrl {

// A platform wide string as the library's UTF-16 type.
template <class C>
auto Wide(C* text) {
  return reinterpret_cast<std::conditional_t<std::is_const_v<C>, const VTCF_WCHAR*, VTCF_WCHAR*>>(text);
}

// One trace line for a failed call: the code by name where it has one.
inline HRESULT Failed(const char* operation, const char* callee, HRESULT hr) {
  if (const char* name = VtResultName(hr))
    TraceInfo("VtcfasvCtrl::%s %s : %s", operation, callee, name);
  else
    TraceInfo("VtcfasvCtrl::%s %s : 0x%08x", operation, callee, static_cast<unsigned>(hr));
  return hr;
}
inline HRESULT Checked(const char* operation, const char* callee, HRESULT hr) {
  return FAILED(hr) ? Failed(operation, callee, hr) : hr;
}
inline HRESULT Refused(const char* operation, HRESULT hr, const char* why) {
  ::vt::trace_line(::vt::trace_site{"VtcfasvCtrl", operation, ""}, ": %s (%s)",
                   VtResultName(hr) ? VtResultName(hr) : "failed", why);
  return hr;
}

// A client's path or name into a buffer of N characters: at most N - 1 of them,
// and no NUL inside (which would make the library see a shorter, other name).
template <size_t N>
HRESULT PathIn(const char* operation, BSTR text, WCHAR (&buffer)[N]) {
  const UINT length = text ? SysStringLen(text) : 0;
  if (length >= N) return Refused(operation, E_INVALIDARG, "the path is longer than its buffer");
  for (UINT i = 0; i < length; ++i) {
    if (text[i] == 0) return Refused(operation, E_INVALIDARG, "the path holds a NUL character");
    buffer[i] = text[i];
  }
  buffer[length] = 0;
  return S_OK;
}

}  // namespace vt::storage::ctrl

// Every operation: under the lock, refused while a job runs; its trace lines
// carry the operation's name.
#define VT_CTRL_ENTER(operation)                                        \
  VT_TRACE_AS(operation);                                               \
  CAutoCriticalSection lock_(&m_lock);                                  \
  if (PurgeFinishedJobs()) return ::vt::storage::ctrl::Refused(operation, E_BAD_STATUS, "a background transfer is running")

