/*
 * Turns a trace site and a text, result code or code name into one TraceError line; the overloads
 * that take the site in parts pack it into a trace_site and forward.
 */
#include "foundation/trace_return.h"

#include <cstdio>

namespace vt {

void trace_line(const trace_site& at, const char* format, ...) noexcept {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // After a formatting error the buffer cannot be relied on, so only the site is written. Text
  // over 511 characters is simply cut.
  if (n < 0) text[0] = 0;
  // The finished text goes in as an argument, so a percent sign in it is not read as a conversion.
  TraceError("%s::%s%s %s", at.cls, at.method, at.suffix, text);
}

HRESULT trace_failed(const trace_site& at, const char* text, HRESULT hr) noexcept {
  TraceError("%s::%s%s %s 0x%08x", at.cls, at.method, at.suffix, text, static_cast<unsigned>(hr));
  return hr;
}

HRESULT trace_return(const trace_site& at, const char* name, HRESULT code) noexcept {
  TraceError("%s::%s%s : %s", at.cls, at.method, at.suffix, name);
  return code;
}

HRESULT trace_failed(const char* cls, const char* method, const char* suffix, const char* text, HRESULT hr) noexcept {
  return trace_failed(trace_site{cls, method, suffix}, text, hr);
}

HRESULT trace_return(const char* cls, const char* method, const char* suffix, const char* name,
                     HRESULT code) noexcept {
  return trace_return(trace_site{cls, method, suffix}, name, code);
}

}  // namespace vt
