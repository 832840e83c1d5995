// The entry classes (tables, lists, scenes) against the virtual recorder, through the
// object model as a late-bound client reaches them, with the plug-in's call log
// ("calls on" of the virtual recorder) to see what reaches the recorder, in which
// mode and order, and `fail ... --entry N` for a recorder failing at one entry.
//
// A class joins the tables of cases of this folder with one EntryClass row:
// how to edit one of its entries and how to show one, by entry number.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "tests/support/automation.h"

namespace vtentries {

using vt::com::com_ptr;
using vttest::Hex;

// One call of the plug-in's call log.
struct Call {
  uint32_t handle = 0;
  std::string exportName;  // "VDI_CommentInfo"
  std::string mode;        // "get", "set", "flush", "reset", "refresh"
  int entry = -1;          // -1: a whole-record export
  std::string result;      // "0x00000000"
  std::string payload;     // "-", hexadecimal bytes, or a quoted text
  std::string Short() const {
    return exportName + " " + mode + (entry < 0 ? std::string() : " " + std::to_string(entry));
  }
};

// An indexed text property of an IDispatch: get and put by name.
inline HRESULT GetIndexedText(IDispatch* object, const std::string& name, uint32_t index, std::string* text) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = static_cast<LONG>(index);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  vt::unique_variant result;
  EXCEPINFO info{};
  HRESULT hr = object->Invoke(vttest::DispidOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                              &params, &result, &info, nullptr);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  if (hr == DISP_E_EXCEPTION) hr = info.scode;
  if (SUCCEEDED(hr)) *text = result.vt == VT_BSTR ? vttest::Utf8(result.bstrVal) : "(not a text)";
  return hr;
}

inline HRESULT PutIndexedText(IDispatch* object, const std::string& name, uint32_t index, const std::string& text) {
  vttest::Bstr value = vttest::Bstr::FromUtf8(text);
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_BSTR;  // the value comes first (arguments in reverse order)
  args[0].bstrVal = value.get();
  args[1].vt = VT_I4;
  args[1].lVal = static_cast<LONG>(index);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, &named, 2, 1};
  EXCEPINFO info{};
  HRESULT hr = object->Invoke(vttest::DispidOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                              &params, nullptr, &info, nullptr);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr == DISP_E_EXCEPTION ? info.scode : hr;
}

inline HRESULT CallMethod(IDispatch* object, const char* method) {
  DISPPARAMS none{};
  EXCEPINFO info{};
  vt::unique_variant result;
  const HRESULT hr = object->Invoke(vttest::DispidOf(object, method), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                    &none, &result, &info, nullptr);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr == DISP_E_EXCEPTION ? info.scode : hr;
}

// An entry class as the tables of cases drive it.
struct EntryClass {
  const char* name;             // "CVTSPCommentTableInfo"
  const IID* iid;               // the interface the hub hands out
  const char* tableExport;      // "VDI_CommentTableInfo" (null: the class has no header write)
  const char* entryExport;      // "VDI_CommentInfo"
  const char* countProperty;    // the entries in use ("NumOfCommentEntry"), or null
  uint32_t firstEntry;          // entry number of the first slot
  // Changes entry `entry` to a value of the test's ("EDIT" for texts).
  HRESULT (*edit)(IDispatch* object, uint32_t entry);
  // The entry as text: its value, or the failure ("failed 0x...").
  std::string (*show)(IDispatch* object, uint32_t entry);
  // The payload an edited entry is sent with, as the call log shows it.
  const char* editedPayload;
};

// Text tables: the indexed text property of that name.
template <const char* Property>
HRESULT EditText(IDispatch* object, uint32_t entry) {
  return PutIndexedText(object, Property, entry, "EDIT");
}
template <const char* Property>
std::string ShowText(IDispatch* object, uint32_t entry) {
  std::string text;
  const HRESULT hr = GetIndexedText(object, Property, entry, &text);
  return hr == S_OK ? text : "failed " + Hex(hr);
}

class EntriesTest : public vte2e::E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    Connect();
  }

  com_ptr<IDispatch> Object(const EntryClass& c) {
    if (!hub_) hub_ = RecorderHub();
    com_ptr<IDispatch> object;
    if (hub_) {
      EXPECT_EQ(hub_->QueryVDIInterface(*c.iid, object.put_void()), S_OK) << c.name;
    }
    return object;
  }

  // One command of the virtual recorder's text protocol; its answer must be "ok".
  std::string Sim(const std::string& line) {
    char answer[1024] = {};
    control_->Command(line.c_str(), answer, sizeof answer, nullptr);
    EXPECT_EQ(std::string(answer).substr(0, 2), "ok") << line << ": " << answer;
    return answer;
  }

  // Starts the call log afresh.
  void StartCalls() { Sim("calls clear"); }
  // The calls logged since, of the recorder (of the device of `handle`).
  std::vector<Call> Calls() { return Calls(recorderHandle_); }
  std::vector<Call> Calls(uint32_t handle) {
    std::vector<Call> calls;
    std::ifstream in(dir_ / "state" / "calls.log");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Call c;
      std::string entry;
      words >> c.handle >> c.exportName >> c.mode >> entry >> c.result;
      c.entry = entry == "-" ? -1 : std::stoi(entry);
      std::getline(words >> std::ws, c.payload);
      if (c.handle == handle) calls.push_back(c);
    }
    return calls;
  }
  // The calls that write (set, flush, reset), as "EXPORT MODE [ENTRY]".
  std::vector<std::string> Writes() { return Writes(recorderHandle_); }
  std::vector<std::string> Writes(uint32_t handle) {
    std::vector<std::string> out;
    for (const Call& c : Calls(handle))
      if (c.mode != "get") out.push_back(c.Short());
    return out;
  }

  // The lines of the component's log that start with the class's name.
  std::vector<std::string> LinesOf(const char* className) { return LogStarting(std::string(className) + "::"); }

  com_ptr<IVTSPVeltraDeviceInfo> hub_;
};

}  // namespace vtentries
