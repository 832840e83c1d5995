// vtsp mic: a direct-recording microphone's own configuration
// (IVTSPLivemicConfigurationEx2) and its audio control (IVTSPAudioControl2), read
// and set by name.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "cli/cli.h"

namespace vtsp {
namespace {

// Reads and sets a microphone's values through one table that ties each name to its getter and
// setter. CmdMic checks the shape of the arguments, opens the device, asks it for two interfaces,
// either of which may be missing, and passes both to Get or Set. These split the name into base
// and index, find its Row and check index and object before they call the row's functions, which
// use the interface pointers untested. A failed reading becomes text in the output and a failing
// exit status. The names and ranges in this help text are kept by hand, so a change to the table
// needs one here too.
const char kMicUsage[] =
    "usage: vtsp mic DEVICE [get [NAME]] [--json]\n"
    "       vtsp mic DEVICE set NAME VALUE [--json]\n"
    "  a microphone's configuration and audio control. NAME (any case):\n"
    "    UserID                  text, at most 16 ANSI bytes\n"
    "    BeepSound               0 to 3\n"
    "    ButtonClickSuppression  0 or 1\n"
    "    TrackBall               0 or 1\n"
    "    TrackBallSensitivity    0 to 4\n"
    "    VolumeControl           0 or 1\n"
    "    PowerMode               0 or 1\n"
    "    CustomButtonID[B]       the function of button B (1 to 25), 0 to 255\n"
    "    ButtonList[B]           read only: what button B (0 to 25) supports\n"
    "    CustomizableButtons     read only: the buttons a function can be given\n"
    "    SupportFunctions        read only: the functions the buttons can have\n"
    "    FirmVersion, SubCpuVersion  read only: the firmware versions\n"
    "    MicSense                microphone sensitivity, 0 to 3\n"
    "    LEDCtrlMode, LEDSwitch  LED control mode and switch (any number)\n"
    "    LvRecLED[C]             record LED of colour C (0 to 2), 0 to 3\n"
    "    LvInsertLED             insert LED, 0 to 3\n"
    "  get without NAME prints every value; a value the device refuses to give shows\n"
    "  its result code. A device without one of the two objects shows the other's.\n";

// The two function objects; either may be missing.
struct Objects {
  com_ptr<IVTSPLivemicConfigurationEx2> mic;
  com_ptr<IVTSPAudioControl2> audio;
};

constexpr unsigned kButtons = 26;  // buttons 0 to 25
// Get also uses this count to choose the layout: a row with exactly this many indexes is listed as
// one entry per index, a row with another nonzero count as one array.
constexpr unsigned kColours = 3;

// A reading: the value as JSON, or the failure.
struct Reading {
  HRESULT hr = S_OK;
  Json value;
};

// v is used only on success; on failure the value becomes the result's text, so whoever takes the
// Reading needs hr to tell the two apart.
Reading Number(HRESULT hr, ULONG v) { return {hr, SUCCEEDED(hr) ? Json(v) : Json(ResultText(hr))}; }

// The first `count` codes of a map.
Reading Codes(HRESULT hr, const VARIANT& map, ULONG count) {
  if (FAILED(hr)) return {hr, ResultText(hr)};
  Json codes = Json::array();
  if (map.vt == (VT_ARRAY | VT_UI1) && map.parray != nullptr) {
    const auto* bytes = static_cast<const unsigned char*>(map.parray->pvData);
    // The loop stops at the smaller of count and the array's size: on 32 elements a count of 5
    // gives 5 codes and a count of 40 gives 32.
    for (ULONG i = 0; i < count && i < map.parray->rgsabound[0].cElements; ++i) codes.push_back(bytes[i]);
  }
  return {hr, codes};
}

// One value by name: which object holds it, how many indexes it takes (0 or 1, and
// how many there are for a full listing), how to read it and, unless it is read
// only, how to set it.
struct Row {
  const char* name;
  bool onMic;  // else the audio control's
  unsigned indexCount;  // 0: no index
  // May be called only when Present is true for the row, as it uses the object's pointer without a
  // test; the same holds for set. The index is ignored where indexCount is 0.
  std::function<Reading(const Objects&, unsigned index)> get;
  // Null makes Set answer that the value is read only. UserID is the exception: its value is text,
  // so Set recognises it by name and calls put_UserID itself.
  std::function<HRESULT(const Objects&, unsigned index, ULONG value)> set;
  // Must not exceed what the setter's cast keeps: 255 for a BYTE, 0xFFFFFFFF for a ULONG. With 255
  // here, an input of 256 is refused instead of becoming 0.
  unsigned long long most;  // the largest value `set` takes from the command line
};

template <class Get>
Reading MicNumber(const Objects& o, Get get) {
  ULONG v = 0;
  const HRESULT hr = get(o.mic.get(), &v);
  return Number(hr, v);
}
template <class Get>
Reading AudioNumber(const Objects& o, Get get) {
  ULONG v = 0;
  const HRESULT hr = get(o.audio.get(), &v);
  return Number(hr, v);
}

// Builds a whole Row from one property name: BeepSound gives the name "BeepSound", get_BeepSound
// and put_BeepSound. The limit is the full ULONG range, not the range in kMicUsage, so 'set
// BeepSound 9' reaches put_BeepSound and its result is what the user sees.
#define VT_MIC_NUMBER(prop)                                                                                   \
  {#prop, true, 0,                                                                                            \
   [](const Objects& o, unsigned) {                                                                           \
     return MicNumber(o, [](IVTSPLivemicConfigurationEx2* m, ULONG* v) { return m->get_##prop(v); });         \
   },                                                                                                         \
   [](const Objects& o, unsigned, ULONG v) { return o.mic->put_##prop(v); }, 0xFFFFFFFFull}
#define VT_AUDIO_NUMBER(prop)                                                                                 \
  {#prop, false, 0,                                                                                           \
   [](const Objects& o, unsigned) {                                                                           \
     return AudioNumber(o, [](IVTSPAudioControl2* a, ULONG* v) { return a->get_##prop(v); });                 \
   },                                                                                                         \
   [](const Objects& o, unsigned, ULONG v) { return o.audio->put_##prop(v); }, 0xFFFFFFFFull}

// Built on the first call and constant afterwards. FindRow hands out pointers into it, so the
// vector must not change once it exists.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"UserID", true, 0,
       [](const Objects& o, unsigned) {
         vt::unique_bstr v;
         const HRESULT hr = o.mic->get_UserID(v.put());
         return Reading{hr, SUCCEEDED(hr) ? Json(Utf8(v.get())) : Json(ResultText(hr))};
       },
       nullptr, 0},
      VT_MIC_NUMBER(BeepSound),
      VT_MIC_NUMBER(ButtonClickSuppression),
      VT_MIC_NUMBER(TrackBall),
      VT_MIC_NUMBER(TrackBallSensitivity),
      VT_MIC_NUMBER(VolumeControl),
      VT_MIC_NUMBER(PowerMode),
      {"CustomButtonID", true, kButtons,
       [](const Objects& o, unsigned b) {
         BYTE v = 0;
         const HRESULT hr = o.mic->get_CustomButtonID(static_cast<BYTE>(b), &v);
         return Number(hr, v);
       },
       [](const Objects& o, unsigned b, ULONG v) { return o.mic->put_CustomButtonID(static_cast<BYTE>(b), static_cast<BYTE>(v)); },
       255},
      {"ButtonList", true, kButtons,
       [](const Objects& o, unsigned b) {
         BYTE v = 0;
         const HRESULT hr = o.mic->get_ButtonList(static_cast<BYTE>(b), &v);
         return Number(hr, v);
       },
       nullptr, 0},
      {"CustomizableButtons", true, 0,
       [](const Objects& o, unsigned) {
         vt::unique_variant map;
         ULONG count = 0;
         const HRESULT hr = o.mic->GetCustomizableButtons(&map, 32, &count);
         return Codes(hr, map, count);
       },
       nullptr, 0},
      {"SupportFunctions", true, 0,
       [](const Objects& o, unsigned) {
         vt::unique_variant map;
         ULONG count = 0;
         const HRESULT hr = o.mic->GetSupportFunctions(&map, 64, &count);
         return Codes(hr, map, count);
       },
       nullptr, 0},
      {"FirmVersion", true, 0,
       [](const Objects& o, unsigned) {
         // Written out because the macro would also add a put_FirmVersion setter; the null setter
         // is what marks the value as read only.
         return MicNumber(o, [](IVTSPLivemicConfigurationEx2* m, ULONG* v) { return m->get_FirmVersion(v); });
       },
       nullptr, 0},
      {"SubCpuVersion", true, 0,
       [](const Objects& o, unsigned) {
         return MicNumber(o, [](IVTSPLivemicConfigurationEx2* m, ULONG* v) { return m->get_SubCpuVersion(v); });
       },
       nullptr, 0},
      VT_AUDIO_NUMBER(MicSense),
      VT_AUDIO_NUMBER(LEDCtrlMode),
      VT_AUDIO_NUMBER(LEDSwitch),
      {"LvRecLED", false, kColours,
       [](const Objects& o, unsigned c) {
         ULONG v = 0;
         const HRESULT hr = o.audio->get_LvRecLED(c, &v);
         return Number(hr, v);
       },
       [](const Objects& o, unsigned c, ULONG v) { return o.audio->put_LvRecLED(c, v); }, 0xFFFFFFFFull},
      VT_AUDIO_NUMBER(LvInsertLED),
  };
  return rows;
}

#undef VT_MIC_NUMBER
#undef VT_AUDIO_NUMBER

// "Name" or "Name[N]".
struct MicName {
  std::string base;
  bool indexed = false;
  unsigned index = 0;
};

// "LvRecLED[2]" has its bracket at 8 and a size of 11, which just meets bracket + 3, and gives the
// base LvRecLED and the index 2; "LvRecLED[]" is one short and is refused. Whether the name exists
// and takes an index is left to the callers. out.base is written even when the result is false.
bool ParseMicName(const std::string& text, MicName& out) {
  const size_t bracket = text.find('[');
  out.base = text.substr(0, bracket);
  if (bracket == std::string::npos) return !out.base.empty();
  if (text.back() != ']' || text.size() < bracket + 3) return false;
  const std::string digits = text.substr(bracket + 1, text.size() - bracket - 2);
  // strtoul would also accept a sign or leading spaces, so only digits are let through.
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const unsigned long n = std::strtoul(digits.c_str(), nullptr, 10);
  // Keeps the index within a BYTE, to which the button rows cast it: 256 would otherwise become
  // button 0. A run of digits too long for strtoul gives ULONG_MAX and is refused here as well.
  if (n > 255) return false;
  out.indexed = true;
  out.index = static_cast<unsigned>(n);
  return true;
}

const Row* FindRow(const MicName& name) {
  for (const Row& row : Rows())
    if (SameText(name.base, row.name)) return &row;
  return nullptr;
}

bool Present(const Objects& o, const Row& row) { return row.onMic ? static_cast<bool>(o.mic) : static_cast<bool>(o.audio); }

const char* ObjectName(const Row& row) { return row.onMic ? "microphone configuration" : "audio control"; }

std::string ShownValue(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

int Print(const Options& o, const Json& out) {
  if (o.json) {
    std::printf("%s\n", out.dump(2).c_str());
    return kOk;
  }
  for (const auto& [key, value] : out.items()) {
    std::string text;
    if (value.is_array()) {
      for (const Json& v : value) {
        if (!text.empty()) text += ' ';
        text += ShownValue(v);
      }
      if (value.empty()) text = "(none)";
    } else {
      text = ShownValue(value);
    }
    std::printf("%-23s %s\n", key.c_str(), text.c_str());
  }
  return kOk;
}

// Without a name, the rows whose object is present are read and the others passed over; a named
// value of a missing object is an error. A failed reading does not stop the listing: its result
// text is printed and the exit status becomes kCallFailed.
int Get(const Options& o, const Objects& objects, const std::string* nameText) {
  Json out = Json::object();
  bool failed = false;
  auto add = [&](const std::string& key, const Reading& r) {
    out[key] = r.value;
    failed |= FAILED(r.hr);
  };
  if (nameText == nullptr) {
    for (const Row& row : Rows()) {
      if (!Present(objects, row)) continue;
      if (row.indexCount == 0) {
        add(row.name, row.get(objects, 0));
      } else if (row.indexCount == kColours) {  // a few: one entry each
        for (unsigned i = 0; i < row.indexCount; ++i)
          add(std::string(row.name) + "[" + std::to_string(i) + "]", row.get(objects, i));
      } else {  // one per button: a list
        // The position in the array is the button number, so a failed reading still adds its text
        // and keeps the later ones in place.
        Json list = Json::array();
        for (unsigned i = 0; i < row.indexCount; ++i) {
          const Reading r = row.get(objects, i);
          list.push_back(r.value);
          failed |= FAILED(r.hr);
        }
        out[row.name] = list;
      }
    }
  } else {
    MicName name;
    const Row* row = ParseMicName(*nameText, name) ? FindRow(name) : nullptr;
    if (row == nullptr) return UsageError("no microphone value '" + Cut(*nameText) + "'", kMicUsage);
    if (name.indexed != (row->indexCount != 0))
      return UsageError(std::string(row->name) + (row->indexCount != 0 ? " takes an index: " + std::string(row->name) + "[N]"
                                                                        : " takes no index"),
                        kMicUsage);
    if (!Present(objects, *row))
      return Fail(std::string("reading ") + row->name + ": the device has no " + ObjectName(*row), E_NOINTERFACE);
    // The key is the name as typed, so 'get beepsound' prints beepsound, not the table's spelling.
    add(*nameText, row->get(objects, name.index));
  }
  Print(o, out);
  return failed ? kCallFailed : kOk;
}

bool ParseNumber(const std::string& text, unsigned long long most, ULONG& out) {
  // strtoull accepts a minus sign and wraps the value, so a leading one is refused first.
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 takes decimal, 0x hexadecimal and, after a leading 0, octal: 0x1F is 31 and 010 is 8.
  const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  // A character left over, as in '3x' or a text without digits, shows at *end. ERANGE tells an
  // overflow from a real maximum, which is why errno is cleared before the call.
  if (*end != '\0' || errno == ERANGE || n > most) return false;
  out = static_cast<ULONG>(n);
  return true;
}

// Name, index, object and number are all checked before the one call that changes the device, so a
// refused command line changes nothing.
int Set(const Options& o, const Objects& objects, const std::string& nameText, const std::string& value) {
  MicName name;
  const Row* row = ParseMicName(nameText, name) ? FindRow(name) : nullptr;
  if (row == nullptr) return UsageError("no microphone value '" + Cut(nameText) + "'", kMicUsage);
  const bool text = SameText(row->name, "UserID");
  if (!row->set && !text) return UsageError(std::string(row->name) + " is read only", kMicUsage);
  if (name.indexed != (row->indexCount != 0))
    return UsageError(std::string(row->name) + (row->indexCount != 0 ? " takes an index: " + std::string(row->name) + "[N]"
                                                                      : " takes no index"),
                      kMicUsage);
  if (!Present(objects, *row))
    return Fail(std::string("setting ") + row->name + ": the device has no " + ObjectName(*row), E_NOINTERFACE);
  HRESULT hr = E_UNEXPECTED;
  // Stays the text for UserID; for the other values the parsed number replaces it, so 0x10 is
  // reported as 16.
  Json shown = value;
  if (text) {
    hr = objects.mic->put_UserID(vt::unique_bstr::copy_of(VtFromUtf8(value)).get());
  } else {
    ULONG n = 0;
    if (!ParseNumber(value, row->most, n))
      return UsageError(std::string(row->name) + " takes a whole number from 0 to " + std::to_string(row->most) +
                            ", found '" + Cut(value) + "'",
                        kMicUsage);
    shown = n;
    hr = row->set(objects, name.index, n);
  }
  // With --json the document is printed on success and failure alike, and the messages on standard
  // error are left out; the exit status is the same in both forms.
  if (o.json)
    std::printf("%s\n", Json{{"name", nameText}, {"value", shown}, {"result", ResultText(hr)}}.dump(2).c_str());
  if (FAILED(hr)) {
    if (!o.json) {
      std::fprintf(stderr, "vtsp: setting %s to %s failed: %s\n", Cut(nameText).c_str(), Cut(ShownValue(shown)).c_str(),
                   ResultText(hr).c_str());
      if (hr == E_INVALIDARG)
        std::fprintf(stderr, "vtsp: the value is out of range (`vtsp mic --help` lists the ranges)%s\n",
                     text ? " or too long: the user ID holds at most 16 bytes in the ANSI code page" : "");
    }
    return kCallFailed;
  }
  if (!o.json) std::printf("%s set to %s\n", nameText.c_str(), ShownValue(shown).c_str());
  return kOk;
}

}  // namespace

// The verb and the argument count are checked before the device is opened; names and values only
// afterwards, in Get and Set. 'mic 0x201' alone means a get of everything.
int CmdMic(const Options& o) {
  if (o.help) return std::printf("%s", kMicUsage), kOk;
  if (o.args.empty()) return UsageError("mic needs a DEVICE", kMicUsage);
  const std::string verb = o.args.size() >= 2 ? o.args[1] : "get";
  if (verb != "get" && verb != "set") return UsageError("expected get or set, found '" + Cut(verb) + "'", kMicUsage);
  if (verb == "get" && o.args.size() > 3) return UsageError("mic get takes at most one NAME", kMicUsage);
  if (verb == "set" && o.args.size() != 4) return UsageError("mic set takes NAME and VALUE", kMicUsage);

  com_ptr<IVTServiceProvider> root;
  com_ptr<IVTSPDevice> device;
  if (const int rc = OpenDevice(o.args[0], root, device); rc != kOk) return rc;
  // Declared after root and device, so its pointers are released before theirs.
  Objects objects;
  const HRESULT micHr = device->QueryFunctionInterface(IID_IVTSPLivemicConfigurationEx2, objects.mic.put_void());
  const HRESULT audioHr = device->QueryFunctionInterface(IID_IVTSPAudioControl2, objects.audio.put_void());
  // One object is enough to go on. With neither, the microphone's failure code is reported first,
  // then the audio control's, and E_NOINTERFACE when both queries succeeded but returned null.
  if (!objects.mic && !objects.audio)
    return Fail("opening the microphone configuration and audio control of " + Cut(o.args[0]) +
                    " (a device without them is no microphone)",
                FAILED(micHr) ? micHr : FAILED(audioHr) ? audioHr : E_NOINTERFACE);
  if (verb == "set") return Set(o, objects, o.args[2], o.args[3]);
  return Get(o, objects, o.args.size() == 3 ? &o.args[2] : nullptr);
}

}  // namespace vtsp
