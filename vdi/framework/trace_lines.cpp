/*
 * Expands a pattern in one left-to-right pass and hands the line to TraceError. Inserted names are
 * not scanned again, so braces inside a name stay as they are. Expansion can throw when memory
 * runs out; trace_failure absorbs that for its noexcept callers.
 */
#include "vdi/framework/trace_lines.h"

#include <cstdio>

#include "foundation/trace.h"

namespace vt::vdi {

std::string format_trace_line(const char* pattern, const trace_names& names, HRESULT hr) {
  std::string line;
  if (pattern == nullptr) return line;
  const std::string_view text(pattern);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
  constexpr std::string_view kCode = "0x%08x";
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kCode.size(), kCode) == 0) {
      line += code;
      i += kCode.size();
      continue;
    }
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view key = text.substr(i + 1, close - i - 1);
        // Null marks an unknown key, which then falls through to the plain copy below.
        const std::string_view* value = key == "class"      ? &names.class_name
                                        : key == "op"       ? &names.op
                                        : key == "export"   ? &names.export_name
                                        : key == "property" ? &names.property
                                        : key == "routine"  ? &names.routine
                                                            : nullptr;
        if (value != nullptr) {
          line += *value;
          i = close + 1;
          continue;
        }
      }
    }
    // An unclosed brace or unknown key also lands here: "{x}" comes out unchanged, character by
    // character.
    line += text[i++];
  }
  return line;
}

void trace_failure(const char* pattern, const trace_names& names, HRESULT hr) noexcept {
  if (pattern == nullptr) return;
  try {
    const std::string line = format_trace_line(pattern, names, hr);
    // Passed as an argument, not as the format, so a percent sign in the line prints literally.
    TraceError("%s", line.c_str());
  } catch (...) {
    // no memory for the line: the failure is still returned to the caller
  }
}

}  // namespace vt::vdi
