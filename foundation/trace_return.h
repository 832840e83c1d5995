// One-line failure paths: test or call, write the method's trace line, return.
//
// A source file names the class its lines start with once, and each line then
// takes the method's name from the function it is written in:
//
//   VT_TRACE_CLASS("CVTSPDevice", "()");            // "CVTSPDevice::put_Mode() ..."
//
//   HRESULT CVTSPDevice::put_Mode(ULONG newVal) noexcept {
//     VT_RETURN_IF(newVal > VTSP_MODE_MAX, E_INVALIDARG);     // "CVTSPDevice::put_Mode() : E_INVALIDARG"
//     VT_RETURN_IF_FAILED_MSG(Prepare(), "Prepare() : failed"); // "... Prepare() : failed 0x80004005"
//     return VT_TRACED(Change(newVal), ": Error");              // "CVTSPDevice::put_Mode() : Error 0x..."
//   }
//
// The second argument of VT_TRACE_CLASS follows the method name ("()" for classes
// whose lines read "Class::Method() ...", "" for "Class::Method : ..."). A function
// whose lines carry another name (a helper shared by two methods, a lambda, a line
// that reads otherwise) says so once, as the line reads: VT_TRACE_AS("get_FolderName()").
//
// The lines are TraceError lines: "<class>::<method><suffix> <text>", where a failed
// call's text is followed by its result code as 0x%08x.
#pragma once

#include "foundation/trace.h"
#include "platform/win32.h"

namespace vt {

struct trace_class {
  const char* name;    // "CVTSPDevice"
  const char* suffix;  // what follows the method name: "()" or ""
};

// Where a line comes from: "<class>::<method><suffix>".
struct trace_site {
  const char* cls;
  const char* method;
  const char* suffix;
};

// "<site> <text>", the text printf-style.
void trace_line(const trace_site& at, const char* format, ...) noexcept VT_PRINTF(2, 3);

// "<site> <text> 0x%08x" with the result code; gives the code back.
HRESULT trace_failed(const trace_site& at, const char* text, HRESULT hr) noexcept;

// "<site> : <name>"; gives the code back (the code to return, by name and value).
HRESULT trace_return(const trace_site& at, const char* name, HRESULT code) noexcept;

// trace_failed and trace_return with the site in parts: what the macros below
// call, so that a call that succeeds passes and builds nothing.
[[gnu::cold]] HRESULT trace_failed(const char* cls, const char* method, const char* suffix, const char* text,
                                   HRESULT hr) noexcept;
[[gnu::cold]] HRESULT trace_return(const char* cls, const char* method, const char* suffix, const char* name,
                                   HRESULT code) noexcept;

// The code, with its trace line when it is a failure.
inline HRESULT traced(HRESULT hr, const trace_site& at, const char* text) noexcept {
  return FAILED(hr) ? trace_failed(at, text, hr) : hr;
}
inline HRESULT traced(HRESULT hr, const char* cls, const char* method, const char* suffix, const char* text) noexcept {
  if (FAILED(hr)) [[unlikely]]
    return trace_failed(cls, method, suffix, text, hr);
  return hr;
}

}  // namespace vt

// At namespace scope of a source file: the class its lines start with.
#define VT_TRACE_CLASS(name, suffix)                                       \
  namespace {                                                              \
  [[maybe_unused]] constexpr ::vt::trace_class vt_trace_class{name, suffix}; \
  [[maybe_unused]] constexpr const char* vt_trace_method = nullptr;        \
  }                                                                        \
  static_assert(true, "")

// In a function: what its lines carry after "<class>::" in place of its own name.
#define VT_TRACE_AS(method) [[maybe_unused]] const char* const vt_trace_method = method

#define VT_TRACE_SITE                                                                  \
  (vt_trace_method != nullptr ? ::vt::trace_site{vt_trace_class.name, vt_trace_method, ""} \
                              : ::vt::trace_site{vt_trace_class.name, __func__, vt_trace_class.suffix})

// The same site as three arguments: class, method, suffix.
#define VT_TRACE_PARTS                                                        \
  vt_trace_class.name, (vt_trace_method != nullptr ? vt_trace_method : __func__), \
      (vt_trace_method != nullptr ? "" : vt_trace_class.suffix)

// Writes "<site> <text>", the text printf-style (a line that is not followed by a return).
#define VT_TRACE_LINE(...) ::vt::trace_line(VT_TRACE_SITE, __VA_ARGS__)

// Returns `code` with the line "<site> : <code>" when the condition holds.
#define VT_RETURN_IF(condition, code)                                    \
  do {                                                                   \
    if (condition) [[unlikely]]                                          \
      return ::vt::trace_return(VT_TRACE_PARTS, #code, code);            \
  } while (0)

// The expression `return VT_FAIL(E_NOINTERFACE);`: the line "<site> : E_NOINTERFACE" and the code.
#define VT_FAIL(code) ::vt::trace_return(VT_TRACE_SITE, #code, code)

// Evaluates the call; when it fails, writes "<site> <text> 0x%08x" and returns its code.
#define VT_RETURN_IF_FAILED_MSG(expr, text)                                \
  do {                                                                     \
    const HRESULT vt_hr_ = (expr);                                         \
    if (FAILED(vt_hr_)) [[unlikely]]                                       \
      return ::vt::trace_failed(VT_TRACE_PARTS, text, vt_hr_);              \
  } while (0)

// Evaluates the call; when it fails, writes "<site> <text> 0x%08x". Gives the code.
#define VT_TRACED(expr, text) ::vt::traced((expr), VT_TRACE_PARTS, text)

// Returns from the enclosing function when the expression fails (no line).
#define VT_RETURN_IF_FAILED(expr)      \
  do {                                 \
    const HRESULT vt_hr_ = (expr);     \
    if (FAILED(vt_hr_)) return vt_hr_; \
  } while (0)
