// The diagnostic trace: one process-wide log file configured in the registry
// (HKCU "Software\Veltra\ScribeDeskPro\Logging"). Every failure path of the
// component writes one line through TraceError; a few paths write TraceInfo lines.
//
// Formats are printf-style and UTF-8 (pass wide text through VtToUtf8(...).c_str()).
#pragma once

#include <cstdarg>

#if defined(__GNUC__)
#  define VT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define VT_PRINTF(fmt, args)
#endif

enum VtLogLevel : int {
  LOG_LEVEL_DEBUG = 1000,
  LOG_LEVEL_INFO = 2000,
  LOG_LEVEL_WARN = 3000,
  LOG_LEVEL_ERROR = 4000,
  LOG_LEVEL_FATAL = 5000,
  LOG_LEVEL_OFF = 2147483647,
};

// The component number of this component in the shared component table.
inline constexpr int VT_LOG_COMPONENT_RECORDERHUB = 7;

// Reads the configuration, computes the file path, marks the header pending.
void InitializeLog(int component);
// Logging off, path cleared, open handle closed.
void TerminateLog();

// "[%08x]\t<message>" at LOG_LEVEL_INFO / LOG_LEVEL_ERROR; the message is cut to 511 characters.
void TraceInfo(const char* format, ...) VT_PRINTF(1, 2);
void TraceError(const char* format, ...) VT_PRINTF(1, 2);
// The level writer behind both.
void WriteLog(int level, const char* format, ...) VT_PRINTF(2, 3);
void WriteLogV(int level, const char* format, va_list args);
// To the platform's debug output (OutputDebugStringW), independent of the configuration.
void TraceDebug(const char* format, ...) VT_PRINTF(1, 2);
