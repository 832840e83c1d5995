// The device-information hub as a client reaches it: root -> device ->
// IVTSPDVRConfiguration -> QueryVeltraDeviceInfo(Ex), against the test plug-in.
//
// The suite runs with whichever VDI classes the build has: a class that is not built
// cannot be created and its object is absent, exactly like one whose creation fails.
// The expectations are written from the hub's contract (creation order, refresh
// order) and compared with what the creation lines say is present.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "tests/support/client_fixture.h"

namespace {

using ::testing::ElementsAre;
using vttest::Call;
using vttest::com_ptr;
using vttest::Hex;
using vttest::kAnyHandle;
using vttest::kPluginFailure;
using vttest::Record;

// The objects in creation order: trace name and base interface.
struct HubObject {
  const char* name;
  const IID* base;
};
#define OBJ(n) \
  HubObject { #n, &IID_IVTSP##n }
const HubObject kCreationOrder[] = {
    OBJ(RecorderCoreInfo),       OBJ(DisplaySupportInfo),     OBJ(PlaybackSupportInfo),     OBJ(RecordSupportInfo),
    OBJ(RecordVoiceGuidance),    OBJ(RecordIconData),         OBJ(RecorderFolderStructure), OBJ(GeneralMenuInfo),
    OBJ(AlarmPlaybackInfo),      OBJ(VoiceGuidanceInfo),      OBJ(PlaybackSceneSetting),    OBJ(RecordingSceneSetting),
    OBJ(VoicePlaybackInfo),      OBJ(VoiceRecordInfo),        OBJ(VoiceDispInfo),           OBJ(TimerRecordingInfo),
    OBJ(MusicPlaybackInfo),      OBJ(MusicDispPlayInfo),      OBJ(CommentTableInfo),        OBJ(FolderTableInfo),
    OBJ(JobDatabaseInfo),        OBJ(AuthorIDTable),          OBJ(WorktypeIDTable),         OBJ(OptionItemIDTable),
    OBJ(BasicGeneralSetting),    OBJ(BasicPlaybackSetting),   OBJ(BasicRecordingSetting),   OBJ(BasicDisplaySetting),
    OBJ(AdvancedGeneralSetting), OBJ(AdvancedDisplaySetting), OBJ(SecuritySetting),         OBJ(DictationSetting),
    OBJ(WorktypeList),           OBJ(AuthorProfileList),      OBJ(FolderPropertyList),      OBJ(FunctionButtonSetting),
    OBJ(FootPedalSetting),       OBJ(FunctionCustomizeInfo),  OBJ(CustomizeButtonInfo),     OBJ(FootPedalOperation),
    OBJ(OptionItemNameTable),    OBJ(GreetingMessageTable),
};
#undef OBJ

// The order of a device-wide refresh: creation order without the record icons, and
// the foot-pedal operation both after the function buttons and after the customize
// buttons.
const char* const kRefreshOrder[] = {
    "RecorderCoreInfo",       "DisplaySupportInfo",      "PlaybackSupportInfo",   "RecordSupportInfo",
    "RecordVoiceGuidance",    "RecorderFolderStructure", "GeneralMenuInfo",       "AlarmPlaybackInfo",
    "VoiceGuidanceInfo",      "PlaybackSceneSetting",    "RecordingSceneSetting", "VoicePlaybackInfo",
    "VoiceRecordInfo",        "VoiceDispInfo",           "TimerRecordingInfo",    "MusicPlaybackInfo",
    "MusicDispPlayInfo",      "CommentTableInfo",        "FolderTableInfo",       "JobDatabaseInfo",
    "AuthorIDTable",          "WorktypeIDTable",         "OptionItemIDTable",     "BasicGeneralSetting",
    "BasicPlaybackSetting",   "BasicRecordingSetting",   "BasicDisplaySetting",   "AdvancedGeneralSetting",
    "AdvancedDisplaySetting", "SecuritySetting",         "DictationSetting",      "WorktypeList",
    "AuthorProfileList",      "FolderPropertyList",      "FunctionButtonSetting", "FootPedalOperation",
    "FootPedalSetting",       "FunctionCustomizeInfo",   "CustomizeButtonInfo",   "FootPedalOperation",
    "OptionItemNameTable",    "GreetingMessageTable",
};

constexpr const char* kNoVdiInterface = "CVTSPVeltraDeviceInfo::QueryVDIInterface : E_NOINTERFACE";
constexpr const char* kWalkNoInterface = "CVTSPVeltraDeviceInfo::RefreshDeviceInformation : E_NOINTERFACE";

// The indexed exports (the entries of the lists, read after their header).
bool IsEntryExport(const std::string& name) {
  static const std::set<std::string> kEntryExports = {
#define VT_TEST_ENTRY_EXPORT(unused, n) "VTSP_" #n,
      VTSP_VDI_ENTRY16_EXPORTS(VT_TEST_ENTRY_EXPORT, unused) VTSP_VDI_ENTRY8_EXPORTS(VT_TEST_ENTRY_EXPORT, unused)
#undef VT_TEST_ENTRY_EXPORT
  };
  return kEntryExports.count(name) != 0;
}

// The record export an object reads, where the shared layouts know it (the folder
// properties read the core record for their number of folders).
std::string ExportOf(const std::string& object) {
  if (object == "FolderPropertyList") return "VTSP_VDI_RecordCoreInfo";
  const vtsp::vdi::RecordLayout* layout = vtsp::vdi::FindLayout(object);
  return layout != nullptr && layout->objectName != nullptr && object == layout->objectName
             ? std::string("VTSP_") + layout->exportName
             : std::string();
}

class HubTest : public vttest::RecorderClientTest {
 protected:
  void SetUp() override {
    RecorderClientTest::SetUp();
    if (HasFatalFailure()) return;
    AddRecorder();
    SetRecord("VTSP_VDI_RecordCoreInfo",
              Record(vtsp::vdi::kRecordCoreInfo).Set("dwVersion", 311).Set("NumOfMaxVoiceFolder", 5));
    SetRecord("VTSP_VDI_PlaybackSupportInfo", Record(vtsp::vdi::kPlaybackSupportInfo)
                                                  .Set("VoicePlayMode", 0x3F)
                                                  .Set("PlaySpeed", 5)
                                                  .Set("MinPlaySpeed", 1)
                                                  .Set("MaxPlaySpeed", 9));
    SetRecord("VTSP_VDI_BasicPlaybackSetting", Record(vtsp::vdi::kBasicPlaybackSetting).Set("Volume", 10));
  }

  void TearDown() override {
    m_hub = nullptr;
    RecorderClientTest::TearDown();
  }

  // Connects and takes the hub; false when this build cannot create one.
  bool ConnectHub() {
    Connect();
    if (HasFatalFailure()) return false;
    m_hub = Hub();
    return static_cast<bool>(m_hub);
  }

  // The creation lines: (name, created) in order.
  std::vector<std::pair<std::string, bool>> Created() const {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& line : Log()) {
      if (line.message.rfind("OK OBJECT ", 0) == 0) {
        EXPECT_EQ(line.tag, "[INFO]");
        out.emplace_back(line.message.substr(10), true);
      } else if (line.message.rfind(" * NG OBJECT ", 0) == 0) {
        EXPECT_EQ(line.tag, "[INFO]");
        out.emplace_back(line.message.substr(13), false);
      }
    }
    return out;
  }
  std::set<std::string> Present() const {
    std::set<std::string> names;
    for (const auto& [name, created] : Created())
      if (created) names.insert(name);
    return names;
  }

  // The record exports the walk reaches, in order, for the present objects whose
  // export is known; up to (not after) the object `stop`.
  std::vector<std::string> ExpectedWalk(const std::set<std::string>& present, const std::string& stop = "") const {
    std::vector<std::string> out;
    for (const char* name : kRefreshOrder) {
      if (!present.count(name)) continue;
      const std::string e = ExportOf(name);
      // the advanced general object reads twice: the splash capacity, then the text
      if (!e.empty()) out.insert(out.end(), name == std::string_view("AdvancedGeneralSetting") ? 2 : 1, e);
      if (name == stop) break;
    }
    return out;
  }
  // The record exports called since mark, among those the layouts know.
  std::vector<std::string> RecordCallsSince(uint32_t mark) {
    std::vector<std::string> out;
    for (const Call& c : CallsSince(mark)) {
      const std::string name = c.name;
      if (name.rfind("VTSP_VDI_", 0) == 0 && name != "VTSP_VDI_VeltraDeviceInfo" &&
          vtsp::vdi::FindLayout(name) != nullptr && !IsEntryExport(name))
        out.push_back(name);
    }
    return out;
  }

  com_ptr<IVTSPVeltraDeviceInfo2> m_hub;
};

// The capability records each setting object reads before its own record.
const std::map<std::string, std::vector<std::string>> kCapabilityReads = {
    {"BasicGeneralSetting", {"VTSP_VDI_RecordCoreInfo"}},
    {"BasicPlaybackSetting", {"VTSP_VDI_PlaybackSupportInfo"}},
    {"BasicRecordingSetting", {"VTSP_VDI_RecordSupportInfo"}},
    {"BasicDisplaySetting", {"VTSP_VDI_RecordCoreInfo"}},
    {"AdvancedGeneralSetting", {"VTSP_VDI_RecordCoreInfo"}},
    {"SecuritySetting", {"VTSP_VDI_RecordCoreInfo"}},
    {"DictationSetting", {"VTSP_VDI_RecordCoreInfo"}},
    {"GeneralMenuInfo", {"VTSP_VDI_RecordCoreInfo"}},
    {"VoicePlaybackInfo", {"VTSP_VDI_PlaybackSupportInfo"}},
    {"VoiceRecordInfo", {"VTSP_VDI_RecordSupportInfo"}},
    {"VoiceDispInfo", {"VTSP_VDI_DisplaySupportInfo"}},
    {"VoiceGuidanceInfo", {"VTSP_VDI_PlaybackSupportInfo", "VTSP_VDI_RecorderVoiceGuidanceInfo"}},
    {"MusicPlaybackInfo", {"VTSP_VDI_PlaybackSupportInfo"}},
    {"MusicDispPlayInfo", {"VTSP_VDI_DisplaySupportInfo"}},
    {"FunctionButtonSetting", {"VTSP_VDI_RecordCoreInfo"}},
    {"AlarmPlaybackInfo", {"VTSP_VDI_PlaybackSupportInfo", "VTSP_VDI_RecordCoreInfo"}},
    {"PlaybackSceneSetting", {"VTSP_VDI_PlaybackSupportInfo"}},
    {"RecordingSceneSetting", {"VTSP_VDI_RecordSupportInfo"}},
    {"TimerRecordingInfo", {"VTSP_VDI_RecordSupportInfo", "VTSP_VDI_RecordCoreInfo"}},
};

// ---- creation ------------------------------------------------------------------------------

TEST_F(HubTest, CreatesEveryRowInTableOrderAndCachesWhatCouldBeCreated) {
  const uint32_t mark = CallMark();
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);

  const auto created = Created();
  ASSERT_EQ(created.size(), std::size(kCreationOrder));
  for (size_t i = 0; i < created.size(); ++i) {
    SCOPED_TRACE(kCreationOrder[i].name);
    EXPECT_EQ(created[i].first, kCreationOrder[i].name);
    void* object = nullptr;
    EXPECT_EQ(m_hub->QueryVDIInterface(*kCreationOrder[i].base, &object), created[i].second ? S_OK : E_NOINTERFACE);
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
  }
  EXPECT_TRUE(created[0].second);

  // Creating the hub read the objects' records once, in table order (the setting
  // objects read their capability records first).
  std::vector<std::string> reads;
  for (const std::string& e : RecordCallsSince(mark))
    if (reads.empty() || reads.back() != e) reads.push_back(e);
  std::vector<std::string> expected;
  for (const auto& [name, ok] : created) {
    const std::string e = ExportOf(name);
    if (!ok || e.empty()) continue;
    if (auto caps = kCapabilityReads.find(name); caps != kCapabilityReads.end())
      for (const std::string& c : caps->second)
        if (expected.empty() || expected.back() != c) expected.push_back(c);
    expected.push_back(e);
  }
  // The configuration object reads the core and general records after the hub exists
  // (for its folder-name limits).
  expected.push_back("VTSP_VDI_RecordCoreInfo");
  expected.push_back("VTSP_VDI_BasicGeneralSetting");
  EXPECT_EQ(reads, expected);
}

// A hub whose core-information object cannot be created does not exist: the walk
// of the table stops at row 0.
TEST_F(HubTest, WithoutCoreInformationThereIsNoHub) {
  Plugin().SetResult("VTSP_VDI_RecordCoreInfo", kPluginFailure);
  Connect();
  EXPECT_THAT(Created(), ElementsAre(std::make_pair(std::string("RecorderCoreInfo"), false)));
  EXPECT_EQ(LogCount("CVTSPVeltraDeviceInfo::FinalConstruct : E_NOINTERFACE"), 1);
  com_ptr<IVTSPVeltraDeviceInfo> hub;
  EXPECT_EQ(m_config->QueryVeltraDeviceInfo(hub.put()), E_NOINTERFACE);
}

// A plug-in without VDI_PlaybackSupportInfo (nor the icon and voice-guidance file
// exports): the playback capability object (and the playback setting object, which
// validates against it) are absent, everything else works, and a device-wide refresh
// skips them with one line per step and succeeds.
class SparsePluginHubTest : public HubTest {
 protected:
  const char* PluginVariant() const override { return "vtadcom_test_sparsevdi"; }
};

TEST_F(SparsePluginHubTest, AMissingExportLeavesOnlyItsObjectsOut) {
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  const auto present = Present();
  EXPECT_FALSE(present.count("PlaybackSupportInfo"));
  EXPECT_FALSE(present.count("BasicPlaybackSetting"));
  EXPECT_TRUE(present.count("RecorderCoreInfo"));

  void* object = nullptr;
  EXPECT_EQ(m_hub->QueryVDIInterface(IID_IVTSPPlaybackSupportInfo2, &object), E_NOINTERFACE);
  EXPECT_EQ(m_hub->QueryVDIInterface(IID_IVTSPBasicPlaybackSetting, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  int absentSteps = 0;
  for (const char* name : kRefreshOrder) absentSteps += present.count(name) ? 0 : 1;
  const size_t lines = LogSize();
  const uint32_t mark = CallMark();
  EXPECT_EQ(m_hub->Refresh(), S_OK);
  int walkLines = 0;
  for (const std::string& m : MessagesSince(lines)) walkLines += m == kWalkNoInterface ? 1 : 0;
  EXPECT_EQ(walkLines, absentSteps);
  EXPECT_EQ(RecordCallsSince(mark), ExpectedWalk(present));
}

// ---- QueryVDIInterface -----------------------------------------------------------------------

// Every version of a present family is answered by its object; the hub's own
// interfaces, IUnknown and unrelated interfaces never.
TEST_F(HubTest, QueryVdiInterfaceByEveryVersion) {
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  const auto present = Present();
  std::set<std::string> families;
  for (const auto& o : kCreationOrder) families.insert(o.name);

  int versions = 0;
  for (const auto& entry : vt::idl::vtadsp_interfaces) {
    std::string family = entry.name;
    if (family.rfind("IVTSP", 0) != 0) continue;
    family = family.substr(5);
    while (!family.empty() && std::isdigit(static_cast<unsigned char>(family.back()))) family.pop_back();
    if (!families.count(family)) continue;
    ++versions;
    SCOPED_TRACE(entry.name);
    void* object = nullptr;
    const HRESULT hr = m_hub->QueryVDIInterface(*entry.iid, &object);
    EXPECT_EQ(hr, present.count(family) ? S_OK : E_NOINTERFACE);
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
  }
  EXPECT_EQ(versions, 97);  // rows 3 to 99 of the interface table

  // Two versions of one family: one object.
  com_ptr<IVTSPRecorderCoreInfo> core;
  com_ptr<IVTSPRecorderCoreInfo6> core6;
  ASSERT_EQ(m_hub->QueryVDIInterface(IID_IVTSPRecorderCoreInfo, core.put_void()), S_OK);
  ASSERT_EQ(m_hub->QueryVDIInterface(IID_IVTSPRecorderCoreInfo6, core6.put_void()), S_OK);
  EXPECT_EQ(static_cast<IVTSPRecorderCoreInfo*>(core6.get()), core.get());

  const size_t lines = LogSize();
  for (const IID* iid : {&IID_IVTSPVeltraDeviceInfo, &IID_IVTSPVeltraDeviceInfo2, &IID_IUnknown, &IID_IDispatch,
                         &IID_IVTSPDevice, &IID_IVTSPDVRConfiguration}) {
    void* object = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(m_hub->QueryVDIInterface(*iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(MessagesSince(lines), std::vector<std::string>(6, kNoVdiInterface));
  EXPECT_EQ(m_hub->QueryVDIInterface(IID_IVTSPRecorderCoreInfo, nullptr), E_POINTER);
}

// An interface of a VDI object counts on the configuration object: it keeps the
// whole aggregate alive after the client has released everything else.
TEST_F(HubTest, AVdiInterfaceKeepsTheAggregateAlive) {
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  com_ptr<IVTSPRecorderCoreInfo> core;
  ASSERT_EQ(m_hub->QueryVDIInterface(IID_IVTSPRecorderCoreInfo, core.put_void()), S_OK);
  com_ptr<IVTSPDVRConfiguration> owner;
  EXPECT_EQ(core->QueryInterface(IID_IVTSPDVRConfiguration, owner.put_void()), S_OK);
  EXPECT_EQ(static_cast<IVTSPDVRConfiguration*>(m_config.get()), owner.get());
  owner = nullptr;
  m_hub = nullptr;
  m_config = nullptr;
  ULONG version = 0;
  EXPECT_EQ(core->get_Version(&version), S_OK);
  EXPECT_EQ(version, 311u);
  EXPECT_EQ(core->Refresh(), S_OK);
}

// ---- the hub's own identity ----------------------------------------------------------------------

TEST_F(HubTest, HubInterfacesDelegateToTheConfigurationObject) {
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  com_ptr<IVTSPDVRConfiguration> owner;
  EXPECT_EQ(m_hub->QueryInterface(IID_IVTSPDVRConfiguration, owner.put_void()), S_OK);
  const size_t lines = LogSize();
  com_ptr<IVTSPVeltraDeviceInfo> self;
  EXPECT_EQ(m_hub->QueryInterface(IID_IVTSPVeltraDeviceInfo, self.put_void()), E_NOINTERFACE);
  EXPECT_THAT(MessagesSince(lines),
              ElementsAre("CVTSPVeltraDeviceInfo::OuterQueryInterface : OuterQueryInterface Error 0x80004002"));

  ULONG* fromHub = nullptr;
  ULONG* fromConfig = nullptr;
  ULONG* fromDevice = nullptr;
  EXPECT_EQ(m_hub->GetServiceProviderCtrl(&fromHub), S_OK);
  EXPECT_EQ(m_config->GetServiceProviderCtrl(&fromConfig), S_OK);
  EXPECT_EQ(m_device->GetServiceProviderCtrl(&fromDevice), S_OK);
  EXPECT_NE(fromHub, nullptr);
  EXPECT_EQ(fromHub, fromConfig);
  EXPECT_EQ(fromHub, fromDevice);
}

// The hub exists only inside a recorder-configuration object.
class BareOuter final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

TEST_F(HubTest, OnlyInsideAConfigurationObject) {
  Connect();  // starts the component's log
  com_ptr<IUnknown> hub;
  EXPECT_EQ(CoCreateInstance(CLSID_VTSPVeltraDeviceInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPVeltraDeviceInfo,
                             hub.put_void()),
            E_FAIL);
  BareOuter outer;
  EXPECT_EQ(CoCreateInstance(CLSID_VTSPVeltraDeviceInfo, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, hub.put_void()),
            E_NOINTERFACE);
  EXPECT_EQ(hub.get(), nullptr);
  EXPECT_EQ(outer.refs.load(), 1u);
  EXPECT_EQ(LogCount("CVTSPVeltraDeviceInfo::FinalConstruct : QueryInterface Error 0x80004002"), 1);
}

// ---- device-wide operations -----------------------------------------------------------------------

struct DeviceWide {
  const char* name;
  HRESULT (IVTSPVeltraDeviceInfo2::*call)();
  uint32_t mode;
};
const DeviceWide kDeviceWide[] = {
    {"Refresh", &IVTSPVeltraDeviceInfo2::Refresh, VDI_MODE_REFRESH},
    {"Flush", &IVTSPVeltraDeviceInfo2::Flush, VDI_MODE_FLUSH},
    {"Reset", &IVTSPVeltraDeviceInfo2::Reset, VDI_MODE_RESET},
};

// The plug-in is told once with the mode, then every cached object re-reads its
// record in the refresh order: the record icons not at all.
TEST_F(HubTest, DeviceWideOperationsNotifyThePluginThenWalkTheObjects) {
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  const auto present = Present();
  IVTSPVeltraDeviceInfo2* hub = m_hub.get();
  for (const auto& op : kDeviceWide) {
    SCOPED_TRACE(op.name);
    const uint32_t mark = CallMark();
    const uint32_t icons = Plugin().CallCount("VTSP_VDI_RecorderIconDataInfo");
    EXPECT_EQ((hub->*op.call)(), S_OK);
    const auto calls = CallsSince(mark);
    ASSERT_FALSE(calls.empty());
    EXPECT_STREQ(calls[0].name, "VTSP_VDI_VeltraDeviceInfo");
    EXPECT_EQ(calls[0].args[0], op.mode);
    EXPECT_EQ(calls[0].argCount, 1u);
    EXPECT_EQ(Plugin().CallCount("VTSP_VDI_VeltraDeviceInfo"), 1u + static_cast<uint32_t>(&op - kDeviceWide));
    EXPECT_EQ(RecordCallsSince(mark), ExpectedWalk(present));
    EXPECT_EQ(Plugin().CallCount("VTSP_VDI_RecorderIconDataInfo"), icons);
  }
}

TEST_F(HubTest, AFailingDeviceWideCallLeavesTheObjectsUntouched) {
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  Plugin().SetResult("VTSP_VDI_VeltraDeviceInfo", kPluginFailure);
  IVTSPVeltraDeviceInfo2* hub = m_hub.get();
  for (const auto& op : kDeviceWide) {
    SCOPED_TRACE(op.name);
    const uint32_t mark = CallMark();
    const size_t lines = LogSize();
    EXPECT_EQ((hub->*op.call)(), kPluginFailure);
    EXPECT_THAT(MessagesSince(lines), ElementsAre(std::string("CVTSPVeltraDeviceInfo::") + op.name +
                                             " : VDI_VeltraDeviceInfo Error " + Hex(kPluginFailure)));
    EXPECT_EQ(CallsSince(mark).size(), 1u);
  }
}

// A refresh that fails in the middle of the walk stops it: its code is returned, and
// the objects after the failing one keep their old records.
TEST_F(HubTest, AFailingRefreshStopsTheWalk) {
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  const auto present = Present();
  const auto walk = ExpectedWalk(present);
  if (walk.size() < 3) GTEST_SKIP() << "fewer than three objects with known records in this build";
  // An object in the middle of those before the playback setting, which shows what the walk left alone.
  const auto playbackAt = std::find(walk.begin(), walk.end(), "VTSP_VDI_BasicPlaybackSetting");
  const std::string failing = walk[static_cast<size_t>(playbackAt - walk.begin()) / 2];
  std::string failingObject;
  for (const char* name : kRefreshOrder)
    if (present.count(name) && ExportOf(name) == failing) failingObject = name;

  Plugin().SetResult(failing.c_str(), kPluginFailure);
  const uint32_t mark = CallMark();
  const size_t lines = LogSize();
  EXPECT_EQ(m_hub->Refresh(), kPluginFailure);
  EXPECT_EQ(RecordCallsSince(mark), ExpectedWalk(present, failingObject));
  const auto written = MessagesSince(lines);
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[written.size() - 2],
            "CVTSPVeltraDeviceInfo::RefreshDeviceInformation : Refresh Error " + Hex(kPluginFailure));
  EXPECT_EQ(written.back(), "CVTSPVeltraDeviceInfo::RefreshAllInterface : Error " + Hex(kPluginFailure));

  // An object after the failing one: the playback setting keeps its volume.
  com_ptr<IVTSPBasicPlaybackSetting> playback;
  if (m_hub->QueryVDIInterface(IID_IVTSPBasicPlaybackSetting, playback.put_void()) == S_OK &&
      failingObject != "BasicPlaybackSetting") {
    SetRecord("VTSP_VDI_BasicPlaybackSetting", Record(vtsp::vdi::kBasicPlaybackSetting).Set("Volume", 20));
    EXPECT_EQ(m_hub->Refresh(), kPluginFailure);
    BYTE volume = 0;
    EXPECT_EQ(playback->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, 10);
    Plugin().ClearResult(failing.c_str());
    EXPECT_EQ(m_hub->Refresh(), S_OK);
    EXPECT_EQ(playback->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, 20);
  }
}

// A device-wide Flush sends no object's pending record: the plug-in gets mode 3 once
// and every object re-reads, so unsent edits are gone.
TEST_F(HubTest, DeviceWideFlushDiscardsPendingEdits) {
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  com_ptr<IVTSPBasicPlaybackSetting> playback;
  if (m_hub->QueryVDIInterface(IID_IVTSPBasicPlaybackSetting, playback.put_void()) != S_OK)
    GTEST_SKIP() << "no CVTSPBasicPlaybackSetting in this build";
  ASSERT_EQ(playback->put_Volume(20), S_OK);
  const uint32_t mark = CallMark();
  EXPECT_EQ(m_hub->Flush(), S_OK);
  for (const Call& c : CallsSince(mark)) {
    if (std::string(c.name) == "VTSP_VDI_BasicPlaybackSetting") {
      EXPECT_EQ(c.args[0], VDI_MODE_GET);
    }
  }
  EXPECT_EQ(Plugin().CallCount("VTSP_VDI_VeltraDeviceInfo"), 1u);

  // The object's own Flush now sends the device's values back.
  EXPECT_EQ(playback->Flush(), S_OK);
  uint8_t stored[28] = {};
  ASSERT_EQ(Plugin().GetRecord("VTSP_VDI_BasicPlaybackSetting", kAnyHandle, 0, stored, sizeof stored), 28u);
  EXPECT_EQ(stored[8], 10);
}

// ---- version -------------------------------------------------------------------------------------

TEST_F(HubTest, VersionPassesThePluginNumberThrough) {
  Plugin().SetValue("VTSP_VDI_GetVeltraDeviceInfoVersion", kAnyHandle, 0, 0, 0x01020304);
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  ULONG version = 0;
  EXPECT_EQ(m_hub->get_Version(&version), S_OK);
  EXPECT_EQ(version, 0x01020304u);

  Plugin().SetResult("VTSP_VDI_GetVeltraDeviceInfoVersion", static_cast<int32_t>(E_UNSUPPORTED_FUNCTION));
  version = 0xCAFE;
  EXPECT_EQ(m_hub->get_Version(&version), S_FALSE);
  EXPECT_EQ(version, 0xCAFEu);
  EXPECT_EQ(LogCount("CVTSPVeltraDeviceInfo::get_Version : S_FALSE"), 1);
  EXPECT_EQ(m_hub->get_Version(nullptr), E_POINTER);
}

// ---- the root's refresh on "device information changed" -------------------------------------------

TEST_F(HubTest, DeviceInformationChangedRefreshesThroughTheHub) {
  ConnectHub();
  VT_REQUIRE_HUB(m_hub);
  ULONG id = 0;
  ASSERT_EQ(m_device->get_DeviceHandle(&id), S_OK);
  const uint32_t before = Plugin().CallCount("VTSP_VDI_VeltraDeviceInfo");
  EXPECT_EQ(m_provider->RaiseDeviceNotify(1729, id, 0x00010100), S_OK);  // code 0x100: the whole device
  ASSERT_EQ(Plugin().CallCount("VTSP_VDI_VeltraDeviceInfo"), before + 1);
  Call c{};
  ASSERT_TRUE(Plugin().LastCall("VTSP_VDI_VeltraDeviceInfo", &c));
  EXPECT_EQ(c.args[0], VDI_MODE_REFRESH);
}

// The hub reads every table's entries when it is created: each text whole, however
// many and however long (a table keeps all its texts in one buffer that grows as it
// reads), a text that fills the receive buffer without a zero cut at its last unit, and
// the same again after a re-read.
TEST_F(HubTest, EveryEntryTextIsReadWholeAtCreationAndAgainOnRefresh) {
  constexpr uint32_t kEntries = 40;
  SetRecord("VTSP_VDI_CommentTableInfo", Record(vtsp::vdi::kCommentTableInfo)
                                             .Set("NumOfMaxCommentList", kEntries)
                                             .Set("CommentSize", 255)
                                             .Set("NumOfCommentEntry", kEntries));
  std::vector<std::u16string> expected;
  for (uint32_t i = 0; i < kEntries; ++i) {
    std::u16string text;
    if (i == 0) {
      text.assign(vtsp::vdi::kVdiTextUnits, u'X');  // no zero anywhere
    } else {
      for (uint32_t n = 0; n <= i; ++n) text += u"Note " + std::u16string(1, static_cast<char16_t>(u'A' + n % 26));
      if (i % 3 == 0) text += u"   ";  // trailing blanks, removed on read
    }
    Plugin().SetRecord("VTSP_VDI_CommentInfo", kAnyHandle, i, text.data(),
                       static_cast<uint32_t>(text.size() * sizeof(char16_t)));
    if (i == 0) text.resize(vtsp::vdi::kVdiTextUnits - 1);
    while (!text.empty() && text.back() == u' ') text.pop_back();
    expected.push_back(text);
  }
  if (!ConnectHub()) GTEST_SKIP() << "this build has no hub";
  auto table = vttest::VdiObject<IVTSPCommentTableInfo>(m_hub.get());
  if (!table) GTEST_SKIP() << "this build has no comment table";
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < kEntries; ++i) {
      BSTR text = nullptr;
      ASSERT_EQ(Hex(table->get_CommentList(static_cast<USHORT>(i), &text)), Hex(S_OK)) << "entry " << i;
      ASSERT_NE(text, nullptr) << "entry " << i;
      EXPECT_EQ(std::u16string(text, SysStringLen(text)), expected[i]) << "entry " << i << ", pass " << pass;
      SysFreeString(text);
    }
    ASSERT_EQ(Hex(table->Refresh()), Hex(S_OK));
  }
}

}  // namespace
