// vtsp config: the recorder-configuration object (IVTSPDVRConfiguration4).
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "cli/cli.h"

namespace vtsp {
namespace {

const char kUsage[] =
    "usage: vtsp config DEVICE [get [NAME]] [--json]\n"
    "       vtsp config DEVICE set NAME VALUE [--json]\n"
    "  the recorder configuration. NAME (any case):\n"
    "    UserID                  text (the recorder's limit applies, in ANSI bytes)\n"
    "    SerialID                text, read only\n"
    "    FolderName[F]           folder F (from 0) of the first volume\n"
    "    FolderNameEx[V][F]      folder F of volume V\n"
    "    DateAndTime (clock)     set only: 'now' or \"YYYY-MM-DD HH:MM:SS\" (local time)\n"
    "    JobNumber               1 to 99999999\n"
    "    DownloadProgress        set only: 0 to 100 (percent)\n"
    "    ContrastOffset          -5 to 5\n"
    "  get without NAME prints every readable property.\n";

// A NAME with its bracketed indexes: "FolderNameEx[1][0]".
struct Name {
  // Kept as typed; comparisons go through SameText.
  std::string base;
  // In the order written: "FolderNameEx[1][0]" gives {1, 0}, volume before folder.
  std::vector<unsigned> index;
};

bool ParseName(const std::string& text, Name& out) {
  // Without a bracket this is npos: the whole text becomes the base, the loop does not run, and
  // the name has no indexes.
  const size_t bracket = text.find('[');
  out.base = text.substr(0, bracket);
  out.index.clear();
  size_t at = bracket;
  while (at != std::string::npos && at < text.size()) {
    // After a closing bracket only another opening one may follow, so "FolderName[1]x" is refused.
    if (text[at] != '[') return false;
    const size_t close = text.find(']', at);
    if (close == std::string::npos || close == at + 1) return false;
    const std::string digits = text.substr(at + 1, close - at - 1);
    for (char c : digits)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const unsigned long n = std::strtoul(digits.c_str(), nullptr, 10);
    // Indexes are later passed as BYTE, and a larger one would be cut to a different folder: 256
    // would become 0. Digits too many for strtoul yield its maximum and are refused here too.
    if (n > 255) return false;
    out.index.push_back(static_cast<unsigned>(n));
    at = close + 1;
  }
  return true;
}

bool ParseNumber(const std::string& text, long long lo, long long hi, long long& out) {
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would spoil a good
  // number.
  errno = 0;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 0);
  // The test for empty text is needed because strtoll then stops at the terminator, just as it
  // does after a complete number. `out` is written even when the result is false, so callers must
  // not use it then.
  return !text.empty() && *end == '\0' && errno != ERANGE && out >= lo && out <= hi;
}

// dump() would put quotes round a string, so strings are taken out as they are.
std::string Shown(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

vt::unique_bstr ToBstr(const std::string& utf8) { return vt::unique_bstr::copy_of(VtFromUtf8(utf8)); }

// "now" (local time) or "YYYY-MM-DD HH:MM:SS" as an automation date.
bool ParseClock(const std::string& text, DATE& out, std::string& shown) {
  // Zeroed so that the fields not filled below, such as the milliseconds, do not reach the
  // conversion as garbage.
  SYSTEMTIME st{};
  if (SameText(text, "now")) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    // tm_year counts from 1900 and tm_mon from 0: March 2024 is held as 124 and 2.
    st.wYear = static_cast<WORD>(local.tm_year + 1900);
    st.wMonth = static_cast<WORD>(local.tm_mon + 1);
    st.wDay = static_cast<WORD>(local.tm_mday);
    st.wHour = static_cast<WORD>(local.tm_hour);
    st.wMinute = static_cast<WORD>(local.tm_min);
    st.wSecond = static_cast<WORD>(local.tm_sec);
  } else if (ParseDateTime(text, false, &st) != DateText::Ok) {
    return false;
  }
  // Built from the parsed fields rather than the input, so the user sees the time actually sent:
  // "now" appears as a date, and a T separator becomes a blank.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  shown = buf;
  double date = 0;
  if (!SystemTimeToVariantTime(&st, &date)) return false;
  out = date;
  return true;
}

// The text a getter returned (call the getter first: `value` is read here).
Json TextOf(HRESULT hr, const vt::unique_bstr& value, bool* failed) {
  // Three outcomes: S_OK gives the text, a failure gives its result text in place of the value,
  // and any other success code gives null, meaning there is no such entry.
  Json out = hr == S_OK ? Json(Utf8(value.get())) : FAILED(hr) ? Json(ResultText(hr)) : Json(nullptr);
  // Set but never cleared, so one flag can gather the failures of many getters.
  if (FAILED(hr)) *failed = true;
  return out;
}

// Folder names of a volume: index 0 up to the first refused folder number; a
// folder the recorder does not have is null.
Json Folders(IVTSPDVRConfiguration4* c, unsigned volume, bool* failed, bool* any) {
  Json list = Json::array();
  for (unsigned f = 0; f < 256; ++f) {
    vt::unique_bstr value;
    const HRESULT hr = c->get_FolderNameEx(static_cast<BYTE>(volume), static_cast<BYTE>(f), value.put());
    // The end of the volume's folder numbers, not a failure, so `failed` is not touched. Other
    // failures are listed as text and the walk goes on.
    if (hr == E_INVALIDARG) break;
    if (hr == S_OK) *any = true;
    // Nulls are kept at first so that positions remain folder numbers. The loop below then drops
    // only the trailing ones: "A", null, "B", null becomes "A", null, "B".
    list.push_back(TextOf(hr, value, failed));
  }
  while (!list.empty() && list.back().is_null()) list.erase(list.size() - 1);
  return list;
}

int Get(const Options& o, IVTSPDVRConfiguration4* c, const std::string* nameText) {
  bool failed = false;
  Json out = Json::object();
  Name name;
  if (nameText && !ParseName(*nameText, name)) return UsageError("cannot read the name '" + Cut(*nameText) + "'", kUsage);
  // Without a NAME everything is wanted. With one, the number of indexes must match too, so
  // "UserID[0]" matches nothing and ends as an unknown property.
  auto wants = [&](const char* base, size_t indexes) {
    return !nameText || (SameText(name.base, base) && name.index.size() == indexes);
  };
  bool known = false;
  if (wants("UserID", 0)) {
    vt::unique_bstr v;
    const HRESULT hr = c->get_UserID(v.put());
    out["UserID"] = TextOf(hr, v, &failed);
    known = true;
  }
  if (wants("SerialID", 0)) {
    vt::unique_bstr v;
    const HRESULT hr = c->get_SerialID(v.put());
    out["SerialID"] = TextOf(hr, v, &failed);
    known = true;
  }
  // The explicit test of nameText matters: without a NAME there are no indexes to read, and
  // control has to reach the listing branch below. The output key is the name as the user typed
  // it.
  if (nameText && SameText(name.base, "FolderName") && name.index.size() == 1) {
    vt::unique_bstr v;
    const HRESULT hr = c->get_FolderName(static_cast<BYTE>(name.index[0]), v.put());
    out[*nameText] = TextOf(hr, v, &failed);
    known = true;
  } else if (nameText && SameText(name.base, "FolderNameEx") && name.index.size() == 2) {
    vt::unique_bstr v;
    const HRESULT hr =
        c->get_FolderNameEx(static_cast<BYTE>(name.index[0]), static_cast<BYTE>(name.index[1]), v.put());
    out[*nameText] = TextOf(hr, v, &failed);
    known = true;
  } else if (wants("FolderName", 0) || wants("FolderNameEx", 0)) {
    Json volumes = Json::array();
    // Volumes are walked until one has no folder that answered S_OK; 256 is as many as a BYTE can
    // number.
    for (unsigned v = 0; v < 256; ++v) {
      bool any = false;
      Json folders = Folders(c, v, &failed, &any);
      if (!any) break;
      volumes.push_back(folders);
    }
    // FolderName means the first volume, so it is the first list of the same walk, or an empty one
    // if no volume answered.
    if (wants("FolderName", 0)) out["FolderName"] = volumes.empty() ? Json::array() : volumes[0];
    if (wants("FolderNameEx", 0)) out["FolderNameEx"] = volumes;
    known = true;
  }
  if (wants("JobNumber", 0)) {
    ULONG v = 0;
    const HRESULT hr = c->get_JobNumber(&v);
    out["JobNumber"] = SUCCEEDED(hr) ? Json(v) : Json(ResultText(hr));
    failed |= FAILED(hr);
    known = true;
  }
  if (wants("ContrastOffset", 0)) {
    BYTE v = 0;
    const HRESULT hr = c->get_ContrastOffset(&v);
    // The offset travels as a byte holding a signed value: 251 is shown as -5.
    out["ContrastOffset"] = SUCCEEDED(hr) ? Json(static_cast<int>(static_cast<signed char>(v))) : Json(ResultText(hr));
    failed |= FAILED(hr);
    known = true;
  }
  // Reached with `known` false only when a NAME was given, because without one every block above
  // runs; that is why nameText can be dereferenced here.
  if (!known) {
    if (SameText(name.base, "DateAndTime") || SameText(name.base, "clock") || SameText(name.base, "DownloadProgress"))
      return UsageError(name.base + " can only be set", kUsage);
    return UsageError("no recorder-configuration property '" + Cut(*nameText) + "'", kUsage);
  }
  // The object is printed even if some getters failed, with the result text in place of the value;
  // the exit status carries the failure.
  if (o.json) {
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    for (const auto& [key, value] : out.items()) {
      // Only the full listing uses this key with an array of arrays. A single folder such as
      // "FolderNameEx[1][0]" is a plain value and goes to the last branch.
      if (value.is_array() && key == "FolderNameEx") {
        for (size_t v = 0; v < value.size(); ++v)
          for (size_t f = 0; f < value[v].size(); ++f)
            std::printf("%s[%zu][%zu] %s\n", key.c_str(), v, f, value[v][f].is_null() ? "(none)" : value[v][f].get<std::string>().c_str());
      } else if (value.is_array()) {
        for (size_t f = 0; f < value.size(); ++f)
          std::printf("%s[%zu] %s\n", key.c_str(), f, value[f].is_null() ? "(none)" : value[f].get<std::string>().c_str());
      } else {
        std::printf("%-15s %s\n", key.c_str(),
                    value.is_string() ? value.get<std::string>().c_str()
                    : value.is_null() ? "(none)"
                                      : value.dump().c_str());
      }
    }
  }
  return failed ? kCallFailed : kOk;
}

int Set(const Options& o, IVTSPDVRConfiguration4* c, const std::string& nameText, const std::string& value) {
  Name name;
  if (!ParseName(nameText, name)) return UsageError("cannot read the name '" + Cut(nameText) + "'", kUsage);
  auto is = [&](const char* base, size_t indexes) { return SameText(name.base, base) && name.index.size() == indexes; };
  HRESULT hr = E_UNEXPECTED;
  // What the messages and the JSON report: the text as given, replaced below by a number or by the
  // normalised date.
  Json shown = value;
  long long n = 0;
  if (is("UserID", 0)) {
    // The temporary BSTR lives until the end of the full statement, so it is valid during the call
    // and freed right after it.
    hr = c->put_UserID(ToBstr(value).get());
  } else if (is("FolderName", 1)) {
    hr = c->put_FolderName(static_cast<BYTE>(name.index[0]), ToBstr(value).get());
  } else if (is("FolderNameEx", 2)) {
    hr = c->put_FolderNameEx(static_cast<BYTE>(name.index[0]), static_cast<BYTE>(name.index[1]), ToBstr(value).get());
  } else if (is("DateAndTime", 0) || is("clock", 0)) {
    DATE date = 0;
    std::string text;
    if (!ParseClock(value, date, text))
      return UsageError("expected 'now' or a date \"YYYY-MM-DD HH:MM:SS\", found '" + Cut(value) + "'", kUsage);
    shown = text;
    hr = c->put_DateAndTime(date);
  } else if (is("JobNumber", 0)) {
    // The bounds only make sure that the number fits a ULONG. The narrower range in the usage text
    // is not checked here; the answer to the call decides.
    if (!ParseNumber(value, 0, 0xFFFFFFFFll, n)) return UsageError("JobNumber takes a whole number", kUsage);
    shown = n;
    hr = c->put_JobNumber(static_cast<ULONG>(n));
  } else if (is("DownloadProgress", 0)) {
    // Here too only the width of the BYTE is checked: 150 is passed on, and the HRESULT tells what
    // became of it.
    if (!ParseNumber(value, 0, 255, n)) return UsageError("DownloadProgress takes a number from 0 to 100", kUsage);
    shown = n;
    hr = c->put_DownloadProgress(static_cast<BYTE>(n));
  } else if (is("ContrastOffset", 0)) {
    // -5..5, or the byte itself (251 for -5)
    if (!ParseNumber(value, -128, 255, n)) return UsageError("ContrastOffset takes a number from -5 to 5", kUsage);
    shown = n;
    // Masking gives both spellings the same byte: -5 & 0xFF is 251. `shown` was set before, so the
    // report repeats the number as typed.
    hr = c->put_ContrastOffset(static_cast<BYTE>(n & 0xFF));
  } else if (is("SerialID", 0)) {
    return UsageError("SerialID cannot be set", kUsage);
  } else {
    return UsageError("no recorder-configuration property '" + Cut(nameText) + "' that can be set", kUsage);
  }
  // Printed before the result is tested, so a refused change still yields an object whose "result"
  // names the reason. With --json the stderr lines are left out and the exit status remains.
  if (o.json)
    std::printf("%s\n", Json{{"name", nameText}, {"value", shown}, {"result", ResultText(hr)}}.dump(2).c_str());
  if (FAILED(hr)) {
    if (!o.json) {
      std::fprintf(stderr, "vtsp: %s=%s: %s\n", Cut(nameText).c_str(), Cut(Shown(shown)).c_str(), ResultText(hr).c_str());
      if (hr == E_INVALIDARG && shown.is_string())
        std::fprintf(stderr,
                     "vtsp: the recorder refused the text: too long for it (its limit counts bytes of the ANSI "
                     "form) or holding a character it does not take; `vtsp config %s get %s` shows the value it "
                     "keeps\n",
                     Cut(o.args[0]).c_str(), Cut(nameText).c_str());
    }
    return kCallFailed;
  }
  if (!o.json) std::printf("%s set to %s\n", nameText.c_str(), Shown(shown).c_str());
  return kOk;
}

}  // namespace

int CmdConfig(const Options& o) {
  if (o.help) return std::printf("%s", kUsage), kOk;
  if (o.args.empty()) return UsageError("config needs a DEVICE", kUsage);
  // args holds DEVICE, verb, NAME and VALUE in that order; DEVICE alone means get.
  const std::string verb = o.args.size() >= 2 ? o.args[1] : "get";
  // The argument count and the verb are checked before OpenDevice, so a mistyped command creates
  // no COM object. The indexing of args at the end relies on these checks.
  if (verb == "get" && o.args.size() > 3) return UsageError("config get takes at most one NAME", kUsage);
  if (verb == "set" && o.args.size() != 4) return UsageError("config set takes NAME and VALUE", kUsage);
  if (verb != "get" && verb != "set") return UsageError("expected get or set, found '" + Cut(verb) + "'", kUsage);

  com_ptr<IVTServiceProvider> root;
  com_ptr<IVTSPDevice> device;
  if (const int rc = OpenDevice(o.args[0], root, device); rc != kOk) return rc;
  com_ptr<IVTSPDVRConfiguration4> config;
  HRESULT hr = device->QueryFunctionInterface(IID_IVTSPDVRConfiguration4, config.put_void());
  // A success code without an object counts as a failure too; E_NOINTERFACE then replaces the
  // code, which would otherwise print as a success.
  if (FAILED(hr) || !config) return Fail("opening the recorder configuration of " + Cut(o.args[0]), FAILED(hr) ? hr : E_NOINTERFACE);
  if (verb == "set") return Set(o, config.get(), o.args[2], o.args[3]);
  // A null pointer asks Get for every readable property.
  return Get(o, config.get(), o.args.size() == 3 ? &o.args[2] : nullptr);
}

}  // namespace vtsp
