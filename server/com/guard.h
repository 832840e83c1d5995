// No exception leaves an object-model method: a method body that can throw runs
// inside vt::com::guarded, which turns the exception into a result code.
//
//   HRESULT CFoo::get_Name(BSTR* pVal) {
//     return vt::com::guarded([&] { ...; return S_OK; });
//   }
#pragma once

#include <new>
#include <type_traits>

#include "platform/win32.h"

namespace vt::com {

template <class F>
HRESULT guarded(F&& body) noexcept {
  static_assert(std::is_convertible_v<std::invoke_result_t<F>, HRESULT>, "the body returns an HRESULT");
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace vt::com

