// The trace lines of the VDI objects, built from the class, operation, export and
// property names. A style gives one pattern per situation; the placeholders
// {class}, {op}, {export}, {property} and {routine} take the names, and the text
// "0x%08x" takes the result code. A null pattern writes no line.
//
// The two styles the classes use are calls_style (most setting objects:
// "CVTSPBasicPlaybackSetting::Flush() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed 0x%08x")
// and colon_style (the capability descriptors and a few settings:
// "CVTSPRecorderCoreInfo::Refresh : VDI_RecordCoreInfo Error 0x%08x"). A class whose lines
// differ starts from one of them and replaces the patterns that differ.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

namespace vt::vdi {

struct trace_style {
  const char* bind;             // FinalConstruct: the controlling unknown lacks IVTSPDVRConfiguration
  const char* capability_read;  // FinalConstruct: a capability record cannot be read
  const char* first_read;       // FinalConstruct of a descriptor: its record cannot be read
  const char* update;           // UpdateCurrentSetting: the record cannot be read
  const char* flush;            // Flush: the write fails
  const char* set;              // Set: the write fails
  const char* reset;            // Reset: the call fails
  const char* refresh;          // Refresh of a descriptor: the record cannot be read
  const char* reread;           // FinalConstruct, Flush, Reset, Refresh: the re-read failed (most classes: none)
  const char* context = nullptr;  // FinalConstruct: GetServiceProviderCtrl failed; a class with this line is
                                  // not created without a device context (the others fail at their first read)
  const char* routine;          // a put's validation routine refused the value
  const char* text_too_long;    // a put's text is longer than the field's limit
  const char* member_suffix;    // after the member's name in the lines of a class's own rules: "()" or ""
};

inline constexpr trace_style calls_style{
    .bind = "{class}::FinalConstruct() m_pOuterUnknown->QueryInterface() : failed 0x%08x",
    .capability_read = "{class}::FinalConstruct() m_pServiceProvider->{export}() : failed 0x%08x",
    .first_read = "{class}::FinalConstruct() m_pServiceProvider->{export}() : failed 0x%08x",
    .update = "{class}::UpdateCurrentSetting() m_pServiceProvider->{export}() : failed 0x%08x",
    .flush = "{class}::Flush() m_pServiceProvider->{export}() : failed 0x%08x",
    .set = "{class}::Set() m_pServiceProvider->{export}() : failed 0x%08x",
    .reset = "{class}::Reset() m_pServiceProvider->{export}() : failed 0x%08x",
    .refresh = "{class}::Refresh() m_pServiceProvider->{export}() : failed 0x%08x",
    .reread = nullptr,
    .routine = "{class}::put_{property}() {routine}() : failed 0x%08x",
    .text_too_long = "{class}::put_{property}() : E_INVALIDARG",
    .member_suffix = "()",
};

inline constexpr trace_style colon_style{
    .bind = "{class}::FinalConstruct : QueryInterface Error 0x%08x",
    .capability_read = "{class}::FinalConstruct : {export} Error 0x%08x",
    .first_read = "{class}::FinalConstruct : {export} Error 0x%08x",
    .update = "{class}::UpdateCurrentSetting : {export} Error 0x%08x",
    .flush = "{class}::Flush : {export} Error 0x%08x",
    .set = "{class}::Set : {export} Error 0x%08x",
    .reset = "{class}::Reset : {export} Error 0x%08x",
    .refresh = "{class}::Refresh : {export} Error 0x%08x",
    .reread = nullptr,
    .routine = "{class}::put_{property} : {routine} Error 0x%08x",
    .text_too_long = "{class}::put_{property} : E_INVALIDARG",
    .member_suffix = "",
};

// calls_style with the "...::Flush() UpdateCurrentSetting() : failed 0x%08x" lines of
// the classes whose re-read is more than one read.
inline constexpr trace_style calls_reread_style = [] {
  trace_style s = calls_style;
  s.reread = "{class}::{op}() UpdateCurrentSetting() : failed 0x%08x";
  return s;
}();

// The names a line is built from.
struct trace_names {
  std::string_view class_name;
  std::string_view op = {};
  std::string_view export_name = {};
  std::string_view property = {};
  std::string_view routine = {};
};

// The line of a pattern, as text (for tests and for callers that add to it).
std::string format_trace_line(const char* pattern, const trace_names& names, HRESULT hr);

// Writes the line through TraceError; nothing when the pattern is null. Never throws.
void trace_failure(const char* pattern, const trace_names& names, HRESULT hr) noexcept;

}  // namespace vt::vdi
