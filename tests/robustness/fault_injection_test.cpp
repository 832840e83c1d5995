// Fault injection: every object-model method that calls a plug-in export, with the
// export first missing from the plug-in and then failing with a distinctive code.
// For each, the result code the method owes the client (the plug-in's code passed
// through, S_FALSE, or a code of its own), the exact trace lines, and what the
// method leaves in its out-parameters.
//
// One table row per method; one mechanism serves every row.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugins/plugin_loader.h"
#include "tests/support/client_fixture.h"

namespace vtrobust {
namespace {

using namespace vttest;

// The top bit is set, so FAILED() holds for it and the component takes its error paths. Finding
// this exact value in a result or a trace line therefore proves that the plug-in's code was passed
// through and not replaced.
constexpr HRESULT kDistinct = static_cast<HRESULT>(0x8004D15Cu);  // no layer produces it
constexpr uint32_t kInner = 7;
// Neither zero nor all ones, so a method that clears the out-parameter and one that stores a
// result both show up as a change.
constexpr ULONG kUntouched = 0xA5A5A5A5u;
constexpr BYTE kUntouchedByte = 0xA5;
// It has to be non-null: a method that forgets its BSTR out-parameter leaves this value behind and
// fails the null check. For the same reason it must never reach a function that frees a BSTR.
BSTR const kStaleBstr = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x10));  // never dereferenced

// What the method returns when its export fails.
enum class Returns { PluginCode, SFalse, Ok };
// What it leaves in its out-parameter.
enum class Leaves { Nothing, NullBstr, Untouched, Zero, NullIcon };

// The objects a client reaches from the root for one recorder.
struct Objects {
  com_ptr<IVTServiceProvider> root;
  com_ptr<IVTSPDevice> device;
  com_ptr<IVTSPDVRConfiguration4> config;
  com_ptr<IVTSPVeltraDeviceInfo2> hub;

  // Fetches a device-information object through the hub for the VDI rows. A null result is
  // recorded as a failure but still returned, so each caller has to test the pointer before using
  // it.
  template <class I>
  com_ptr<I> Vdi() {
    com_ptr<I> object = VdiObject<I>(hub.get());
    // EXPECT and not ASSERT, because the fatal macros contain a plain return and so compile only
    // in functions that return void.
    EXPECT_TRUE(object) << vt::com::interface_traits<I>::name << " is not available";
    return object;
  }
};

// The out-parameter storage a call uses, preset to values a method must not leave.
struct Out {
  ULONG number = kUntouched;
  BYTE byte = kUntouchedByte;
  BSTR text = kStaleBstr;
  HICON icon = reinterpret_cast<HICON>(static_cast<uintptr_t>(kUntouched));
  // Zeroed and never compared. The rows that pass it, GetIconData and GetSupportVoiceGuidance, use
  // Leaves::Nothing, so they check the result and the trace but not the bytes.
  BYTE buffer[1024] = {};
};

// One method under one faulty export. AllCases turns a row into one or two cases, and
// ResultTraceAndOutParameters reads the remaining fields to decide what to expect.
struct Row {
  // It also becomes part of the test's name, so it must stay unique after CaseName has replaced
  // the punctuation; GoogleTest rejects duplicate names.
  const char* method;      // for the test's name and messages
  // Must be spelled as in kExportTable, since LoaderLine looks it up there. Several rows may share
  // an export: get_SerialNumber and get_AdminSerialNumber both use VTSP_RH_GetSerialNumber, yet
  // one passes the code on and the other answers S_FALSE.
  const char* exportName;  // the export the method calls
  bool missingCase;        // false: the export is needed to create the object (no "missing" case)
  Returns returns;
  // Used directly as a printf format with one string argument, so it may hold at most one %s and
  // no other conversion. Texts without a %s, such as the S_FALSE ones, simply ignore the argument.
  const char* line;        // the method's own error line ("%s": the code as 0x%08x); null: none
  Leaves leaves;
  std::function<HRESULT(Objects&, Out&)> call;
};

// The expression is pasted into a lambda body, so a row can name the parameter out directly. The
// cast to void quiets the unused-parameter warning in rows that pass no out-parameter.
#define DEV(expr) [](Objects& o, Out& out) -> HRESULT { (void)out; return o.device->expr; }
#define CFG(expr) [](Objects& o, Out& out) -> HRESULT { (void)out; return o.config->expr; }
#define HUB(expr) [](Objects& o, Out& out) -> HRESULT { (void)out; return o.hub->expr; }
// The object is fetched when the row is called, not when the table is built, and p keeps its
// reference until the call has returned. If the object is not available, the row yields
// E_NOINTERFACE instead of calling through null.
#define VDI(I, expr) [](Objects& o, Out& out) -> HRESULT { (void)out; auto p = o.Vdi<I>(); return p ? p->expr : E_NOINTERFACE; }

// The expected lines are compared in full, so their wording and punctuation must match the
// component's trace exactly. The Ex variants of the folder-name methods expect the text of the
// plain methods. The get_VersionSub row is the odd one: its export fails, yet the method owes
// S_OK, a zero and no error line.
const Row kRows[] = {
    // ---- the device object -------------------------------------------------------------
    {"IVTSPDevice::get_Manufacture", "VTSP_RH_GetManufacturer", true, Returns::PluginCode,
     "CVTSPDevice::get_Manufacture() : Error %s", Leaves::NullBstr, DEV(get_Manufacture(&out.text))},
    {"IVTSPDevice::get_Product", "VTSP_RH_GetProduct", true, Returns::PluginCode,
     "CVTSPDevice::get_Product() : Error %s", Leaves::NullBstr, DEV(get_Product(&out.text))},
    {"IVTSPDevice::get_VenderID", "VTSP_RH_GetVendorID", true, Returns::PluginCode,
     "CVTSPDevice::get_VenderID() : Error %s", Leaves::Untouched, DEV(get_VenderID(&out.number))},
    {"IVTSPDevice::get_ProductID", "VTSP_RH_GetProductID", true, Returns::PluginCode,
     "CVTSPDevice::get_ProductID() : Error %s", Leaves::Untouched, DEV(get_ProductID(&out.number))},
    {"IVTSPDevice::get_SerialNumber", "VTSP_RH_GetSerialNumber", true, Returns::PluginCode,
     "CVTSPDevice::get_SerialNumber() : Error %s", Leaves::NullBstr, DEV(get_SerialNumber(&out.text))},
    {"IVTSPDevice::get_Version", "VTSP_RH_GetVersion", true, Returns::PluginCode,
     "CVTSPDevice::get_Version : Error %s", Leaves::Untouched, DEV(get_Version(&out.number))},
    {"IVTSPDevice::get_status", "VTSP_RH_GetStatus", true, Returns::PluginCode,
     "CVTSPDevice::get_Status() : Error %s", Leaves::Untouched, DEV(get_status(&out.number))},
    {"IVTSPDevice::get_Mode", "VTSP_RH_GetMode", true, Returns::PluginCode, "CVTSPDevice::get_Mode() : Error %s",
     Leaves::Untouched, DEV(get_Mode(&out.number))},
    {"IVTSPDevice::put_Mode", "VTSP_ChangeMode", true, Returns::PluginCode, "CVTSPDevice::put_Mode() : Error %s",
     Leaves::Nothing, DEV(put_Mode(2))},
    {"IVTSPDevice::get_SupportMode", "VTSP_RH_GetSupportMode", true, Returns::PluginCode,
     "CVTSPDevice::get_SupportMode() : Error %s", Leaves::Untouched, DEV(get_SupportMode(&out.number))},
    {"IVTSPDevice::get_DeviceType", "VTSP_RH_GetDeviceType", true, Returns::PluginCode,
     "CVTSPDevice::get_DeviceType() : Error %s", Leaves::Untouched, DEV(get_DeviceType(&out.number))},
    {"IVTSPDevice::get_AdminSerialNumber", "VTSP_RH_GetSerialNumber", true, Returns::SFalse,
     "CVTSPDevice::get_AdminSerialNumber() : S_FALSE", Leaves::NullBstr, DEV(get_AdminSerialNumber(&out.text))},
    {"IVTSPDevice::get_VersionSub", "VTSP_GetDeviceInfo", false, Returns::Ok, nullptr, Leaves::Zero,
     DEV(get_VersionSub(&out.number))},

    // ---- the recorder configuration ------------------------------------------------------
    {"IVTSPDVRConfiguration::get_UserID", "VTSP_DVR_GetUserID", true, Returns::SFalse,
     "CVTSPDVRConfiguration::get_UserID() : S_FALSE", Leaves::NullBstr, CFG(get_UserID(&out.text))},
    {"IVTSPDVRConfiguration::put_UserID", "VTSP_DVR_SetUserID", true, Returns::PluginCode,
     "CVTSPDVRConfiguration::put_UserID() m_pServiceProvider->DVR_SetUserID() : failed %s", Leaves::Nothing,
     [](Objects& o, Out&) -> HRESULT {
       // The temporary BSTR lives until the end of the full expression, so it is valid throughout
       // the call and is freed right after it.
       return o.config->put_UserID(vt::unique_bstr::copy_of(W("SMITH")).get());
     }},
    {"IVTSPDVRConfiguration::get_SerialID", "VTSP_DVR_GetSerialID", true, Returns::SFalse,
     "CVTSPDVRConfiguration::get_SerialID() : S_FALSE", Leaves::NullBstr, CFG(get_SerialID(&out.text))},
    {"IVTSPDVRConfiguration::get_FolderName", "VTSP_DVR_GetFolderName", true, Returns::SFalse,
     "CVTSPDVRConfiguration::get_FolderName() m_pServiceProvider->DVR_GetFolderName() : failed %s",
     Leaves::NullBstr, CFG(get_FolderName(1, &out.text))},
    {"IVTSPDVRConfiguration3::get_FolderNameEx", "VTSP_DVR_GetFolderName", true, Returns::SFalse,
     "CVTSPDVRConfiguration::get_FolderName() m_pServiceProvider->DVR_GetFolderName() : failed %s",
     Leaves::NullBstr, CFG(get_FolderNameEx(1, 2, &out.text))},
    {"IVTSPDVRConfiguration::put_FolderName", "VTSP_DVR_SetFolderName", true, Returns::PluginCode,
     "CVTSPDVRConfiguration::put_FolderName() m_pServiceProvider->DVR_SetFolderName() : failed %s",
     Leaves::Nothing,
     [](Objects& o, Out&) -> HRESULT {
       // Folder 1 lies within the five folders that AddRecorder reports. An index the component
       // rejects by itself would never reach the plug-in, and the call-count check would fail.
       return o.config->put_FolderName(1, vt::unique_bstr::copy_of(W("Meetings")).get());
     }},
    {"IVTSPDVRConfiguration3::put_FolderNameEx", "VTSP_DVR_SetFolderName", true, Returns::PluginCode,
     "CVTSPDVRConfiguration::put_FolderName() m_pServiceProvider->DVR_SetFolderName() : failed %s",
     Leaves::Nothing,
     [](Objects& o, Out&) -> HRESULT {
       return o.config->put_FolderNameEx(1, 2, vt::unique_bstr::copy_of(W("Card")).get());
     }},
    {"IVTSPDVRConfiguration::put_DateAndTime", "VTSP_DVR_SetDateAndTime", true, Returns::PluginCode,
     "CVTSPDVRConfiguration::put_DateAndTime() m_pServiceProvider->DVR_SetDateAndTime() : failed %s",
     Leaves::Nothing, CFG(put_DateAndTime(45000.5))},
    {"IVTSPDVRConfiguration::get_JobNumber", "VTSP_DVR_GetJobNumber", true, Returns::SFalse,
     "CVTSPDVRConfiguration::get_JobNumber() : S_FALSE", Leaves::Untouched, CFG(get_JobNumber(&out.number))},
    {"IVTSPDVRConfiguration::put_JobNumber", "VTSP_DVR_SetJobNumber", true, Returns::PluginCode, nullptr,
     Leaves::Nothing, CFG(put_JobNumber(42))},
    {"IVTSPDVRConfiguration::put_DownloadProgress", "VTSP_DVR_SetDownloadProgress", true, Returns::PluginCode,
     nullptr, Leaves::Nothing, CFG(put_DownloadProgress(50))},
    {"IVTSPDVRConfiguration4::get_ContrastOffset", "VTSP_DVR_GetContrastOffset", true, Returns::SFalse,
     "CVTSPDVRConfiguration::get_ContrastOffset() : S_FALSE", Leaves::Untouched,
     [](Objects& o, Out& out) -> HRESULT { return o.config->get_ContrastOffset(&out.byte); }},
    {"IVTSPDVRConfiguration4::put_ContrastOffset", "VTSP_DVR_SetContrastOffset", true, Returns::PluginCode,
     nullptr, Leaves::Nothing, CFG(put_ContrastOffset(3))},

    // ---- the device-information hub ---------------------------------------------------------
    {"IVTSPVeltraDeviceInfo::Refresh", "VTSP_VDI_VeltraDeviceInfo", true, Returns::PluginCode,
     "CVTSPVeltraDeviceInfo::Refresh : VDI_VeltraDeviceInfo Error %s", Leaves::Nothing, HUB(Refresh())},
    {"IVTSPVeltraDeviceInfo::Reset", "VTSP_VDI_VeltraDeviceInfo", true, Returns::PluginCode,
     "CVTSPVeltraDeviceInfo::Reset : VDI_VeltraDeviceInfo Error %s", Leaves::Nothing, HUB(Reset())},
    {"IVTSPVeltraDeviceInfo2::Flush", "VTSP_VDI_VeltraDeviceInfo", true, Returns::PluginCode,
     "CVTSPVeltraDeviceInfo::Flush : VDI_VeltraDeviceInfo Error %s", Leaves::Nothing, HUB(Flush())},
    {"IVTSPVeltraDeviceInfo::get_Version", "VTSP_VDI_GetVeltraDeviceInfoVersion", true, Returns::SFalse,
     "CVTSPVeltraDeviceInfo::get_Version : S_FALSE", Leaves::Untouched, HUB(get_Version(&out.number))},

    // ---- the capability descriptors (their export also creates them: failing case only) --
    {"IVTSPRecorderCoreInfo::Refresh", "VTSP_VDI_RecordCoreInfo", false, Returns::PluginCode,
     "CVTSPRecorderCoreInfo::Refresh : VDI_RecordCoreInfo Error %s", Leaves::Nothing,
     VDI(IVTSPRecorderCoreInfo, Refresh())},
    {"IVTSPPlaybackSupportInfo::Refresh", "VTSP_VDI_PlaybackSupportInfo", false, Returns::PluginCode,
     "CVTSPPlaybackSupportInfo::Refresh : VDI_PlaybackSupportInfo Error %s", Leaves::Nothing,
     VDI(IVTSPPlaybackSupportInfo, Refresh())},
    {"IVTSPRecordSupportInfo::Refresh", "VTSP_VDI_RecordSupportInfo", false, Returns::PluginCode,
     "CVTSPRecordSupportInfo::Refresh : VDI_RecordSupportInfo Error %s", Leaves::Nothing,
     VDI(IVTSPRecordSupportInfo, Refresh())},
    {"IVTSPDisplaySupportInfo::Refresh", "VTSP_VDI_DisplaySupportInfo", false, Returns::PluginCode,
     "CVTSPDisplaySupportInfo::Refresh() m_pServiceProvider->VDI_DisplaySupportInfo() : failed %s",
     Leaves::Nothing, VDI(IVTSPDisplaySupportInfo, Refresh())},
    {"IVTSPRecordVoiceGuidance::Refresh", "VTSP_VDI_RecorderVoiceGuidanceInfo", false, Returns::PluginCode,
     "CVTSPRecordVoiceGuidance::Refresh : VDI_RecorderVoiceGuidanceInfo Error %s", Leaves::Nothing,
     VDI(IVTSPRecordVoiceGuidance, Refresh())},
    {"IVTSPRecorderFolderStructure::Refresh", "VTSP_VDI_RecorderFolderStructure", false, Returns::PluginCode,
     "CVTSPRecorderFolderStructure::Refresh : VDI_RecorderFolderStructure Error %s", Leaves::Nothing,
     VDI(IVTSPRecorderFolderStructure, Refresh())},
    {"IVTSPRecordIconData::Refresh", "VTSP_VDI_RecorderIconDataInfo", false, Returns::PluginCode,
     "CVTSPRecordIconData::Refresh : VDI_RecorderIconDataInfo Error %s", Leaves::Nothing,
     VDI(IVTSPRecordIconData, Refresh())},
    // ... and the descriptors' own further exports.
    {"IVTSPRecordIconData::GetIconData", "VTSP_VDI_GetIconData", true, Returns::SFalse,
     "CVTSPRecordIconData::GetIconData : S_FALSE", Leaves::Nothing, VDI(IVTSPRecordIconData, GetIconData(out.buffer))},
    {"IVTSPRecordIconData::get_IconHandle", "VTSP_VDI_GetIconHandle", true, Returns::SFalse,
     "CVTSPRecordIconData::get_IconHandle : S_FALSE", Leaves::NullIcon,
     VDI(IVTSPRecordIconData, get_IconHandle(0, &out.icon))},
    {"IVTSPRecordVoiceGuidance::get_EnumVoiceGuidanceFile", "VTSP_VDI_GetVoiceGuidanceFile", true,
     Returns::PluginCode, "CVTSPRecordVoiceGuidance::get_EnumVoiceGuidanceFile : VDI_GetVoiceGuidanceFile Error %s",
     Leaves::NullBstr, VDI(IVTSPRecordVoiceGuidance, get_EnumVoiceGuidanceFile(&out.text, &out.byte))},
    {"IVTSPRecordVoiceGuidance2::GetSupportVoiceGuidance", "VTSP_VDI_GetVoiceGuidanceFile", true, Returns::SFalse,
     "CVTSPRecordVoiceGuidance::GetSupportVoiceGuidance : S_FALSE", Leaves::Nothing,
     VDI(IVTSPRecordVoiceGuidance2, GetSupportVoiceGuidance(out.buffer))},

    // ---- setting objects ----------------------------------------------------------------------
    {"IVTSPBasicPlaybackSetting::Flush", "VTSP_VDI_BasicPlaybackSetting", false, Returns::PluginCode,
     "CVTSPBasicPlaybackSetting::Flush() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed %s",
     Leaves::Nothing, VDI(IVTSPBasicPlaybackSetting, Flush())},
    {"IVTSPBasicPlaybackSetting3::Set", "VTSP_VDI_BasicPlaybackSetting", false, Returns::PluginCode,
     "CVTSPBasicPlaybackSetting::Set() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed %s",
     Leaves::Nothing, VDI(IVTSPBasicPlaybackSetting3, Set())},
    {"IVTSPBasicPlaybackSetting::Reset", "VTSP_VDI_BasicPlaybackSetting", false, Returns::PluginCode,
     "CVTSPBasicPlaybackSetting::Reset() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed %s",
     Leaves::Nothing, VDI(IVTSPBasicPlaybackSetting, Reset())},
    {"IVTSPBasicPlaybackSetting::Refresh", "VTSP_VDI_BasicPlaybackSetting", false, Returns::PluginCode,
     "CVTSPBasicPlaybackSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed %s",
     Leaves::Nothing, VDI(IVTSPBasicPlaybackSetting, Refresh())},
};

#undef DEV
#undef CFG
#undef HUB
#undef VDI

// The loader's own line for a call of a missing export, when its row traces one.
std::optional<LogLine> LoaderLine(const std::string& exportName) {
  // The comparison is by content, as exportName is a std::string. The result has three outcomes: a
  // line to expect, no line for an export whose absence is not traced, or a test failure for a
  // name the table does not know.
  for (const auto& row : vt::plugin::kExportTable) {
    if (exportName == row.exportName) {
      if (row.missing != vt::plugin::Missing::Traced) return std::nullopt;
      return Info(std::string("CServiceProviderDllLoader::") + row.methodName + " : E_UNSUPPORTED_FUNCTION");
    }
  }
  // Catches a misspelled name in kRows. The failure is not fatal, so the test goes on and compares
  // the trace without a loader line.
  ADD_FAILURE() << exportName << " is not an export of the plug-in interface";
  return std::nullopt;
}

enum class Fault { Missing, Failing };

// Points into kRows instead of copying the row. That array has static storage, so the pointer
// stays valid for as long as the tests run.
struct Case {
  const Row* row;
  Fault fault;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// It supplies the readable parameter text in failure messages.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.row->method << (c.fault == Fault::Missing ? ", export missing" : ", export failing");
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.row->method;
  // Test names may hold only letters, digits and underscores. The cast matters because isalnum has
  // undefined behaviour for negative char values.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  // For example, IVTSPDevice::get_Mode with a missing export becomes
  // IVTSPDevice__get_Mode_missing. The suffix keeps the two cases of one row apart.
  return name + (info.param.fault == Fault::Missing ? "_missing" : "_failing");
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Row& row : kRows) {
    // A row with missingCase set gives two cases, the missing one first; the others give just the
    // failing case.
    if (row.missingCase) cases.push_back({&row, Fault::Missing});
    cases.push_back({&row, Fault::Failing});
  }
  return cases;
}

class FaultInjection : public ClientTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Assigning an empty Objects drops the references Connect collected. An interface pointer added
  // to Objects later is covered without a change here.
  void ReleaseClientObjects() override { m_objects = Objects{}; }

  // The root, the recorder (AddRecorder), its configuration and hub.
  void Connect();

  Objects m_objects;
};

// A recorder whose core record reports five voice folders, so that the folder
// properties reach the plug-in.
void AddRecorder(vttest::PluginControl& plugin) {
  // The support bit is what gives the device its recorder configuration. Without support bits
  // QueryFunctionInterface answers E_NOINTERFACE, as the GetDeviceInfo row of kCreationRows shows,
  // and Connect would stop there.
  plugin.AddDevice(vttest::DeviceRecord(kInner, VTSP_SUPPORT_RECORDER_CONFIGURATION));
  const auto core = VdiRecord(122, {{12, 5}});
  plugin.SetRecord("VTSP_VDI_RecordCoreInfo", vttest::kAnyHandle, 0, core.data(), static_cast<uint32_t>(core.size()));
}

void FaultInjection::Connect() {
  // Must come before CoCreateInstance, because creating the root already reads the device list and
  // the device-information records from the plug-in.
  AddRecorder(Plugin());
  Objects& o = m_objects;
  // The ASSERT macros leave only Connect, not the test that called it, so the caller has to check
  // HasFatalFailure before it touches m_objects.
  ASSERT_EQ(CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider,
                             o.root.put_void()),
            S_OK);
  // The enumerator is needed just to fetch the first device, so it stays local. From there the
  // path goes from device to configuration to hub, each step using the pointer filled by the one
  // before.
  com_ptr<IVTSPEnumDevice> devices;
  ASSERT_EQ(o.root->EnumDevices(devices.put()), S_OK);
  ASSERT_EQ(devices->Next(o.device.put()), S_OK);
  ASSERT_EQ(o.device->QueryFunctionInterface(IID_IVTSPDVRConfiguration4, o.config.put_void()), S_OK);
  ASSERT_EQ(o.config->QueryVeltraDeviceInfoEx(IID_IVTSPVeltraDeviceInfo2, o.hub.put_void()), S_OK);
}

TEST_P(FaultInjection, ResultTraceAndOutParameters) {
  const Row& row = *GetParam().row;
  const bool missing = GetParam().fault == Fault::Missing;
  // Missing: a plug-in that has the life cycle, the device list and the records but
  // none of the other exports; failing: every export, this one answering kDistinct.
  Prepare(missing ? "vtadcom_test_sparse" : "vtadcom_test_full", kLogInformation);
  // A fatal failure inside Prepare returns from Prepare alone. Without this check the test would
  // go on with a plug-in that may not be loaded.
  if (HasFatalFailure()) return;
  Connect();
  if (HasFatalFailure()) return;

  // The one code expected in both places: as the result of the PluginCode rows and as the text
  // that replaces %s in the error line.
  const HRESULT code = missing ? E_UNSUPPORTED_FUNCTION : kDistinct;
  // Set only after Connect. The descriptor rows use the same export that creates their object, so
  // an earlier fault would leave no object to call.
  if (!missing) Plugin().SetResult(row.exportName, kDistinct);
  // Connect has already used many exports, so the count need not be zero here. The later check
  // asks for an increase and not for exactly one call, which lets a method call its export more
  // than once.
  const uint32_t callsBefore = Plugin().CallCount(row.exportName);
  // Taken after Connect, so the lines written while the objects were created stay out of the exact
  // comparison below.
  const size_t mark = Log().size();

  Out out;
  // For the VDI rows this also fetches the object from the hub, with the fault already in place.
  // Fetching therefore must not write a line of its own, or the trace comparison fails.
  const HRESULT hr = row.call(m_objects, out);

  // The codes are compared as hexadecimal text so that a mismatch prints in readable form. In the
  // missing case, PluginCode stands for E_UNSUPPORTED_FUNCTION.
  switch (row.returns) {
    case Returns::PluginCode: EXPECT_EQ(Hex(hr), Hex(code)); break;
    case Returns::SFalse: EXPECT_EQ(Hex(hr), Hex(S_FALSE)); break;
    case Returns::Ok: EXPECT_EQ(Hex(hr), Hex(S_OK)); break;
  }
  // Calls can be counted only where the export exists. This check keeps a row from passing when
  // the method returned the expected result without asking the plug-in.
  if (!missing) {
    EXPECT_GT(Plugin().CallCount(row.exportName), callsBefore) << "the export was not called";
  }

  std::vector<LogLine> expected;
  // The loader notices the missing export before the method sees the result, so its line has to
  // come first in the expected list.
  if (missing) {
    if (auto loader = LoaderLine(row.exportName)) expected.push_back(*loader);
  }
  if (row.line) {
    char text[512];
    // With a failing export, the get_Mode row gives "CVTSPDevice::get_Mode() : Error 0x8004d15c".
    // The size argument makes an overlong text get cut off and terminated instead of overrunning
    // the array.
    std::snprintf(text, sizeof text, row.line, Hex(code).c_str());
    expected.push_back(Error(text));
  }
  // The whole list is compared, so an extra, absent or reordered line fails. A failing case whose
  // row has a null line expects no trace at all.
  EXPECT_EQ(LogSince(mark), expected);

  switch (row.leaves) {
    case Leaves::Nothing: break;
    case Leaves::NullBstr:
      EXPECT_EQ(out.text, nullptr) << "a BSTR out-parameter must be a null BSTR after a failure";
      // Reached with a non-null value only after the check above has failed. A real string is then
      // freed so that it does not also count as a leak, while the preset value is skipped because
      // it was never allocated.
      if (out.text != kStaleBstr) vt::unique_bstr(out.text).reset();
      break;
    case Leaves::Untouched:
      // Both fields are checked whichever one the row passed. The unused one still holds its
      // preset, so it costs nothing and a row need not say which it uses.
      EXPECT_EQ(out.number, kUntouched) << "the out-parameter must stay as the caller set it";
      EXPECT_EQ(out.byte, kUntouchedByte) << "the out-parameter must stay as the caller set it";
      break;
    // The preset is not zero, so a zero here shows that the method really wrote its out-parameter.
    case Leaves::Zero: EXPECT_EQ(out.number, 0u); break;
    case Leaves::NullIcon: EXPECT_EQ(out.icon, nullptr); break;
  }
}

// The full names read like
// Methods/FaultInjection.ResultTraceAndOutParameters/IVTSPDevice__get_Mode_failing, which is the
// form a test filter has to match.
INSTANTIATE_TEST_SUITE_P(Methods, FaultInjection, ::testing::ValuesIn(AllCases()), CaseName);

// ---- exports called while the root object is created ---------------------------------
// The root's creation reaches the plug-in's life-cycle exports, the device list, the
// device information record and every device-information record. Each row makes one
// of them fail (or go missing) and says what the client finds then, and which error
// lines the component writes, in this order (other lines may come between them).

struct CreationRow {
  // Used unchanged as the test's name, so it must be unique and hold only letters, digits and
  // underscores. That is why the second row for VTSP_GetDeviceInfo is named GetDeviceInfoMissing.
  const char* name;
  const char* exportName;
  const char* variant;  // the plug-in: vtadcom_test_full, where the export then fails,
                        // or a variant that lacks the export
  std::vector<const char*> errors;  // "%s": the code as 0x%08x
  // Runs after the root has been created, with the fault still in place. It returns void, so it
  // may use ASSERT macros, but these end only the check and not the test around it.
  std::function<void(IVTServiceProvider*)> check;
};

// Walks from the root to one device-information object and returns the code of the first step that
// fails. An E_NOINTERFACE can therefore come from the configuration, the hub or the object itself;
// the rows tell these apart by their error lines.
template <class I>
HRESULT VdiOf(IVTServiceProvider* root, com_ptr<I>& out) {
  com_ptr<IVTSPDevice> device;
  // A distinct code, so that a device that cannot be found is not mistaken for the E_NOINTERFACE
  // many rows expect.
  if (FAILED(root->GetDevice(0x201, device.put()))) return E_FAIL;  // the first device's identifier
  com_ptr<IVTSPDVRConfiguration2> config;
  HRESULT hr = device->QueryFunctionInterface(IID_IVTSPDVRConfiguration2, config.put_void());
  if (FAILED(hr)) return hr;
  com_ptr<IVTSPVeltraDeviceInfo> hub;
  hr = config->QueryVeltraDeviceInfo(hub.put());
  if (FAILED(hr)) return hr;
  return hub->QueryVDIInterface(vt::com::iid_of<I>, out.put_void());
}

ULONG DeviceCount(IVTServiceProvider* root) {
  // Preset to an impossible count, so a method that answers S_OK without storing anything cannot
  // pass for an empty device list.
  ULONG count = 0xFFFFFFFFu;
  EXPECT_EQ(root->get_DeviceCount(&count), S_OK);
  return count;
}

// The errors lists show how far a failure spreads. For RecordCoreInfo the descriptor reports the
// plug-in's code, the hub then gives up with E_NOINTERFACE, and the configuration logs that same
// result as 0x80004002. An empty list is a stricter demand, not a gap: no error line may appear at
// all.
const CreationRow kCreationRows[] = {
    {"Initialize", "VTSP_Initialize", "vtadcom_test_full",
     {"CServiceProviderCtrl::Initialize : Initialize Error %s",
      "CVTSPEnumDevice::InitializeDeviceArray() m_arManufactureArray[i]->Initialize() : failed %s"},
     [](IVTServiceProvider* root) { EXPECT_EQ(DeviceCount(root), 0u) << "a refused plug-in lists nothing"; }},
    {"PrepareDeviceEnumration", "VTSP_PrepareDeviceEnumration", "vtadcom_test_full",
     {"CServiceProviderCtrl::Initialize : PrepareDeviceEnumration Error %s",
      "CVTSPEnumDevice::InitializeDeviceArray() m_arManufactureArray[i]->Initialize() : failed %s"},
     [](IVTServiceProvider* root) { EXPECT_EQ(DeviceCount(root), 0u); }},
    {"EnumDeviceInfo", "VTSP_EnumDeviceInfo", "vtadcom_test_full", {},
     [](IVTServiceProvider* root) { EXPECT_EQ(DeviceCount(root), 0u) << "a failure ends the device list"; }},
    {"GetDeviceInfo", "VTSP_GetDeviceInfo", "vtadcom_test_full", {},
     [](IVTServiceProvider* root) {
       // The device is still listed although its information record could not be read. The check
       // has to be fatal, because the lines below need that device.
       ASSERT_EQ(DeviceCount(root), 1u);
       com_ptr<IVTSPDevice> device;
       ASSERT_EQ(root->GetDevice(0x201, device.put()), S_OK);
       ULONG support = 0xFFFFFFFFu;
       EXPECT_EQ(device->get_InnerSupportInf(&support), S_OK);
       // AddRecorder did give the device a support bit, so the zero shows that the bits come from
       // the failed record and are not taken from elsewhere.
       EXPECT_EQ(support, 0u) << "without support bits the device has no function object";
       com_ptr<IUnknown> config;
       EXPECT_EQ(device->QueryFunctionInterface(IID_IVTSPDVRConfiguration, config.put_void()), E_NOINTERFACE);
     }},
    {"GetDeviceInfoMissing", "VTSP_GetDeviceInfo", "vtadcom_test_required", {},
     [](IVTServiceProvider* root) {
       ASSERT_EQ(DeviceCount(root), 1u);
       com_ptr<IVTSPDevice> device;
       ASSERT_EQ(root->GetDevice(0x201, device.put()), S_OK);
       ULONG value = 0xFFFFFFFFu;
       // With the export absent the device is still created, and the value that would come from
       // the record reads as zero with S_OK.
       EXPECT_EQ(device->get_VersionSub(&value), S_OK);
       EXPECT_EQ(value, 0u);
     }},
    {"RecordCoreInfo", "VTSP_VDI_RecordCoreInfo", "vtadcom_test_full",
     {"CVTSPRecorderCoreInfo::FinalConstruct : VDI_RecordCoreInfo Error %s",
      "CVTSPVeltraDeviceInfo::FinalConstruct : E_NOINTERFACE",
      "CVTSPDVRConfiguration::DeviceInitialize() CoCreateInstance() : failed 0x80004002"},
     [](IVTServiceProvider* root) {
       com_ptr<IVTSPRecorderCoreInfo> core;
       EXPECT_EQ(Hex(VdiOf(root, core)), Hex(E_NOINTERFACE)) << "without the core record there is no hub";
     }},
    {"PlaybackSupportInfo", "VTSP_VDI_PlaybackSupportInfo", "vtadcom_test_full",
     {"CVTSPPlaybackSupportInfo::FinalConstruct : VDI_PlaybackSupportInfo Error %s",
      "CVTSPBasicPlaybackSetting::FinalConstruct() m_pServiceProvider->VDI_PlaybackSupportInfo() : failed %s"},
     [](IVTServiceProvider* root) {
       com_ptr<IVTSPPlaybackSupportInfo> info;
       EXPECT_EQ(Hex(VdiOf(root, info)), Hex(E_NOINTERFACE));
       com_ptr<IVTSPBasicPlaybackSetting> setting;
       // One failing export takes away two objects: the playback descriptor and the setting, which
       // reads the same record while it is constructed. This is why the row lists two error lines.
       EXPECT_EQ(Hex(VdiOf(root, setting)), Hex(E_NOINTERFACE)) << "its capability record is missing";
       com_ptr<IVTSPRecorderCoreInfo> core;
       // Shows that the failure stays local, since the hub still exists and hands out its other
       // objects.
       EXPECT_EQ(Hex(VdiOf(root, core)), Hex(S_OK)) << "the other objects are there";
     }},
    {"BasicPlaybackSetting", "VTSP_VDI_BasicPlaybackSetting", "vtadcom_test_full",
     {"CVTSPBasicPlaybackSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed %s"},
     [](IVTServiceProvider* root) {
       com_ptr<IVTSPBasicPlaybackSetting> setting;
       // Here the capability record is fine, but the setting's own record cannot be read during
       // construction, so the setting is not offered.
       EXPECT_EQ(Hex(VdiOf(root, setting)), Hex(E_NOINTERFACE));
     }},
    {"RecordSupportInfo", "VTSP_VDI_RecordSupportInfo", "vtadcom_test_full",
     {"CVTSPRecordSupportInfo::FinalConstruct : VDI_RecordSupportInfo Error %s"},
     [](IVTServiceProvider* root) {
       com_ptr<IVTSPRecordSupportInfo> info;
       // In this row and the ones after it a failing record costs just its own descriptor, which
       // logs one line and is then refused with E_NOINTERFACE.
       EXPECT_EQ(Hex(VdiOf(root, info)), Hex(E_NOINTERFACE));
     }},
    {"DisplaySupportInfo", "VTSP_VDI_DisplaySupportInfo", "vtadcom_test_full",
     {"CVTSPDisplaySupportInfo::FinalConstruct() m_pServiceProvider->VDI_DisplaySupportInfo() : faied %s"},
     [](IVTServiceProvider* root) {
       com_ptr<IVTSPDisplaySupportInfo> info;
       EXPECT_EQ(Hex(VdiOf(root, info)), Hex(E_NOINTERFACE));
     }},
    {"RecorderVoiceGuidanceInfo", "VTSP_VDI_RecorderVoiceGuidanceInfo", "vtadcom_test_full",
     {"CVTSPRecordVoiceGuidance::FinalConstruct : VDI_RecorderVoiceGuidanceInfo Error %s"},
     [](IVTServiceProvider* root) {
       com_ptr<IVTSPRecordVoiceGuidance> info;
       EXPECT_EQ(Hex(VdiOf(root, info)), Hex(E_NOINTERFACE));
     }},
    {"RecorderIconDataInfo", "VTSP_VDI_RecorderIconDataInfo", "vtadcom_test_full",
     {"CVTSPRecordIconData::FinalConstruct : VDI_RecorderIconDataInfo Error %s"},
     [](IVTServiceProvider* root) {
       com_ptr<IVTSPRecordIconData> info;
       EXPECT_EQ(Hex(VdiOf(root, info)), Hex(E_NOINTERFACE));
     }},
    {"RecorderFolderStructure", "VTSP_VDI_RecorderFolderStructure", "vtadcom_test_full",
     {"CVTSPRecorderFolderStructure::FinalConstruct : VDI_RecorderFolderStructure Error %s"},
     [](IVTServiceProvider* root) {
       com_ptr<IVTSPRecorderFolderStructure> info;
       EXPECT_EQ(Hex(VdiOf(root, info)), Hex(E_NOINTERFACE));
     }},
};

class CreationFault : public ClientTest, public ::testing::WithParamInterface<CreationRow> {};

void PrintTo(const CreationRow& row, std::ostream* os) { *os << row.exportName << " during the root's creation"; }

TEST_P(CreationFault, ClientFindsWhatThePartsSay) {
  const CreationRow& row = GetParam();
  Prepare(row.variant, kLogInformation);
  if (HasFatalFailure()) return;
  AddRecorder(Plugin());
  // The variant's name decides which fault is under test: the full plug-in has the export and is
  // told to fail it, while another variant simply lacks it.
  const bool failing = std::string(row.variant) == "vtadcom_test_full";
  // Set before the root is created, the reverse of the order in ResultTraceAndOutParameters,
  // because here the creation itself has to meet the fault.
  if (failing) Plugin().SetResult(row.exportName, kDistinct);
  const size_t mark = Log().size();

  com_ptr<IVTServiceProvider> root;
  ASSERT_EQ(CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider,
                             root.put_void()),
            S_OK)
      << "a plug-in failure does not make the root's creation fail";
  if (failing) {
    EXPECT_GT(Plugin().CallCount(row.exportName), 0u) << "the export was not called";
  }
  const std::vector<LogLine> lines = LogSince(mark);  // before the checks write their own
  row.check(root.get());

  // The expected error lines, in order, among the lines written.
  size_t at = 0;
  // Searches for the formats as a subsequence: at moves forward through the lines and never back.
  // If the wanted lines stand at positions 2 and 5, it stops at 2, goes on from 3 and stops at 5.
  // Error lines beyond the listed ones are not reported.
  for (const char* format : row.errors) {
    char text[512];
    std::snprintf(text, sizeof text, format, Hex(failing ? kDistinct : E_UNSUPPORTED_FUNCTION).c_str());
    const LogLine want = Error(text);
    while (at < lines.size() && !(lines[at] == want)) ++at;
    // Once a line is not found, at stays at the end and each later format fails too, so the first
    // message is the one to look at.
    EXPECT_LT(at, lines.size()) << "missing, or out of order: " << text;
    // Steps past the match so that one written line cannot satisfy two formats.
    if (at < lines.size()) ++at;
  }
  if (row.errors.empty()) {
    for (const LogLine& line : lines)
      EXPECT_NE(line.tag, "[ERROR]") << "no error line is prescribed, found: " << line.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, CreationFault, ::testing::ValuesIn(kCreationRows),
                         [](const ::testing::TestParamInfo<CreationRow>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vtrobust
