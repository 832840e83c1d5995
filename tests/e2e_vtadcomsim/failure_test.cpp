// The recorder configuration object when the recorder fails: each row makes one
// plug-in export of the virtual recorder fail (`sim fail`, here through the
// control table the component's instance of the plug-in shares) and checks the
// object's result and its trace line; after the row the failure is cleared and
// the call succeeds again.
#include <functional>

#include "e2e_fixture.h"

namespace vte2e {
namespace {

struct FailRow {
  const char* exportName;
  int32_t code;
  // The configuration call; BSTR results are freed by the call itself.
  std::function<HRESULT(IVTSPDVRConfiguration4*)> call;
  HRESULT result;     // the object's answer
  const char* trace;  // the component's trace line ("" for none)
  const char* tracePrefix;  // the lines looked for (their count before and after)
};

vt::unique_bstr Text(const char* text) { return vt::unique_bstr::copy_of(VtFromUtf8(text)); }

HRESULT GetText(HRESULT (STDMETHODCALLTYPE IVTSPDVRConfiguration::*get)(BSTR*), IVTSPDVRConfiguration* c) {
  // The out-parameter starts as a text of ours (an [out] callee does not free it).
  const vt::unique_bstr given = Text("not set");
  BSTR out = given.get();
  const HRESULT hr = (c->*get)(&out);
  // A failed string getter hands out a null BSTR.
  const bool null = out == nullptr;
  const vt::unique_bstr received(out != given.get() ? out : nullptr);
  return hr == S_FALSE && !null ? E_UNEXPECTED : hr;
}

HRESULT PutText(HRESULT (STDMETHODCALLTYPE IVTSPDVRConfiguration::*put)(BSTR), IVTSPDVRConfiguration* c) {
  return (c->*put)(Text("DRFAIL").get());
}

const FailRow kRows[] = {
    {"VTSP_DVR_SetUserID", VTSIM_E_WRITE_FAULT,
     [](IVTSPDVRConfiguration4* c) { return PutText(&IVTSPDVRConfiguration::put_UserID, c); },
     static_cast<HRESULT>(VTSIM_E_WRITE_FAULT),
     "CVTSPDVRConfiguration::put_UserID() m_pServiceProvider->DVR_SetUserID() : failed 0x8007001d",
     "CVTSPDVRConfiguration::put_UserID()"},
    {"VTSP_DVR_GetUserID", VTSIM_E_FAIL,
     [](IVTSPDVRConfiguration4* c) { return GetText(&IVTSPDVRConfiguration::get_UserID, c); }, S_FALSE,
     "CVTSPDVRConfiguration::get_UserID() : S_FALSE", "CVTSPDVRConfiguration::get_UserID()"},
    {"VTSP_DVR_GetSerialID", VTSIM_E_NO_DEVICE,
     [](IVTSPDVRConfiguration4* c) { return GetText(&IVTSPDVRConfiguration::get_SerialID, c); }, S_FALSE,
     "CVTSPDVRConfiguration::get_SerialID() : S_FALSE", "CVTSPDVRConfiguration::get_SerialID()"},
    {"VTSP_DVR_SetFolderName", VTSIM_E_ACCESS_DENIED,
     [](IVTSPDVRConfiguration4* c) {
       return c->put_FolderName(1, Text("Letters").get());
     },
     static_cast<HRESULT>(VTSIM_E_ACCESS_DENIED),
     "CVTSPDVRConfiguration::put_FolderName() m_pServiceProvider->DVR_SetFolderName() : failed 0x80070005",
     "CVTSPDVRConfiguration::put_FolderName()"},
    {"VTSP_DVR_GetFolderName", VTSIM_E_FAIL,
     [](IVTSPDVRConfiguration4* c) {
       vt::unique_bstr out;
       return c->get_FolderName(1, out.put());
     },
     S_FALSE, "CVTSPDVRConfiguration::get_FolderName() m_pServiceProvider->DVR_GetFolderName() : failed 0x80004005",
     "CVTSPDVRConfiguration::get_FolderName()"},
    {"VTSP_DVR_SetDateAndTime", VTSIM_E_TIMEOUT, [](IVTSPDVRConfiguration4* c) { return c->put_DateAndTime(45306.5); },
     static_cast<HRESULT>(VTSIM_E_TIMEOUT),
     "CVTSPDVRConfiguration::put_DateAndTime() m_pServiceProvider->DVR_SetDateAndTime() : failed 0x800705b4",
     "CVTSPDVRConfiguration::put_DateAndTime()"},
    {"VTSP_DVR_GetJobNumber", VTSIM_E_FAIL,
     [](IVTSPDVRConfiguration4* c) {
       ULONG n = 0;
       return c->get_JobNumber(&n);
     },
     S_FALSE, "CVTSPDVRConfiguration::get_JobNumber() : S_FALSE", "CVTSPDVRConfiguration::get_JobNumber()"},
    // A failed put of the job number is returned as it is, without a trace.
    {"VTSP_DVR_SetJobNumber", VTSIM_E_WRITE_FAULT, [](IVTSPDVRConfiguration4* c) { return c->put_JobNumber(77); },
     static_cast<HRESULT>(VTSIM_E_WRITE_FAULT), "", "CVTSPDVRConfiguration::put_JobNumber()"},
    {"VTSP_DVR_GetContrastOffset", VTSIM_E_FAIL,
     [](IVTSPDVRConfiguration4* c) {
       unsigned char offset = 0;
       return c->get_ContrastOffset(&offset);
     },
     S_FALSE, "CVTSPDVRConfiguration::get_ContrastOffset() : S_FALSE", "CVTSPDVRConfiguration::get_ContrastOffset()"},
};

using EndToEndFailures = E2eTest;

TEST_F(EndToEndFailures, ConfigurationAnswersAndTracesEachFailureOfTheRecorder) {
  Connect();
  com_ptr<IVTSPDevice> recorder = Device(0x201);
  ASSERT_TRUE(recorder);
  com_ptr<IVTSPDVRConfiguration4> config;
  ASSERT_EQ(recorder->QueryFunctionInterface(IID_IVTSPDVRConfiguration4, config.put_void()), S_OK);
  for (const FailRow& row : kRows) {
    SCOPED_TRACE(row.exportName);
    VTSIM_FAILURE f{};
    f.cbSize = sizeof f;
    f.serialNumber = kRecorderSerial;
    f.exportName = row.exportName;
    f.code = row.code;
    f.times = 1;
    char message[256] = {};
    ASSERT_EQ(control_->Fail(&f, message, sizeof message), VTSIM_S_OK) << message;
    const size_t before = LogStarting(row.tracePrefix).size();
    EXPECT_EQ(row.call(config.get()), row.result);
    const auto lines = LogStarting(row.tracePrefix);
    if (*row.trace) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back(), row.trace);
    } else {
      EXPECT_EQ(lines.size(), before) << "no trace";
    }
    // Once only (--times 1): the same call now reaches the recorder.
    EXPECT_EQ(row.call(config.get()), S_OK);
  }
}

}  // namespace
}  // namespace vte2e
