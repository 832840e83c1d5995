// CVTSPBasicPlaybackSetting, the worked example of the setting-object framework:
// creation and binding, the device and pending copies, Flush, Set, Reset and
// Refresh, the put rules of every row, and the trace lines, against a test plug-in.
#include <gmock/gmock.h>

#include <functional>

#include "vdi_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vttest::Hex;
using vttest::kRefused;
using vttest::Number;
using vttest::PutNumber;
using vttest::RecordBytes;
using vtsp::vdi::kBasicPlaybackSetting;
using vtsp::vdi::kPlaybackSupportInfo;

constexpr const char* kExport = "VTSP_VDI_BasicPlaybackSetting";
constexpr const char* kCapabilityExport = "VTSP_VDI_PlaybackSupportInfo";

// Builds the trace line that a refused put writes. The routine is a parameter because
// PlaybackModeSetting is checked by SetVdiDataWithLimEx2 and the other limited properties by
// SetVdiDataWithLim.
std::string PutLine(const std::string& property, const char* routine, HRESULT hr) {
  return "CVTSPBasicPlaybackSetting::put_" + property + "() " + routine + "() : failed " + Hex(hr);
}

// Capability: playback modes 0, 1 and 4; slow speeds 2..5, fast 5..8.
RecordBytes Capability() {
  RecordBytes c(kPlaybackSupportInfo, 310);
  // 0x0013 is 1 + 2 + 16, so bits 0, 1 and 4 are set, one for each allowed mode. PlaySpeed is the
  // upper end of the slow range and the lower end of the fast one, which makes 5 valid in both.
  c.Set("VoicePlayMode", 0x0013).Set("PlaySpeed", 5).Set("MinPlaySpeed", 2).Set("MaxPlaySpeed", 8);
  return c;
}

// A record whose fields hold values inside their limits, each different from its
// neighbours.
RecordBytes Setting() {
  RecordBytes s(kBasicPlaybackSetting, 311);
  // Many tests use these numbers as their starting point, among them volume 12, playback mode 1,
  // slow speed 3 and fast speed 7. The two bytes of 0x1234 differ, so a truncated or swapped
  // 16-bit field would be noticed.
  s.Set("Volume", 12)
      .Set("PlaybackModeSetting", 1)
      .Set("PlaybackModeLockSetting", 0)
      .Set("SpeedModeSetting", 2)
      .Set("SpeedModeLockSetting", 1)
      .Set("SlowPlaybackSpeedSetting", 3)
      .Set("SlowPlaybackSpeedLockSetting", 0)
      .Set("FastPlaybackSpeedSetting", 7)
      .Set("FastPlaybackSpeedLockSetting", 1)
      .Set("BackSkipSetting", 1)
      .Set("BackSkipIndexSetting", 2)
      .Set("BackSkipLockSetting", 0)
      .Set("ForwardSkipSetting", 0x1234)
      .Set("ForwardSkipIndexSetting", 4)
      .Set("ForwardSkipLockSetting", 1)
      .Set("CueReviewSoundSetting", 0)
      .Set("CueReviewSoundLockSetting", 1)
      .Set("CueReviewSpeedSetting", 3);
  return s;
}

class BasicPlaybackTest : public vttest::VdiTest {
 protected:
  // Creates the object over the given records; false when the creation failed.
  HRESULT CreateWith(const RecordBytes& capability, const RecordBytes& setting) {
    // Both records have to be in the plug-in before Create, since creation itself reads them.
    Store(capability);
    Store(setting);
    // The previous object is let go first, so a test can create one after another. When creation
    // fails, object_ stays null and inners stays empty.
    object_ = nullptr;
    config_->inners.clear();
    const HRESULT hr = Create(vt::vdi::CreateBasicPlaybackSetting);
    if (SUCCEEDED(hr)) object_ = Query<IVTSPBasicPlaybackSetting4>();
    return hr;
  }
  // Returns nothing because ASSERT_EQ can be used only in a function returning void.
  void CreateDefault() { ASSERT_EQ(CreateWith(Capability(), Setting()), S_OK); }
  IDispatch* D() { return object_.get(); }  // the object's own IDispatch, not the outer's

  vt::com::com_ptr<IVTSPBasicPlaybackSetting4> object_;
};

// ---- creation ------------------------------------------------------------------------------

TEST_F(BasicPlaybackTest, CreationBindsReadsTheCapabilityThenTheRecord) {
  CreateDefault();
  EXPECT_EQ(config_->contextQueries, 1);
  EXPECT_THAT(VdiCalls(), ElementsAre(kCapabilityExport, kExport));
  // Both reads carry the device handle, the GET mode and a record to fill. A reset, by contrast,
  // passes 0 in the place of the record.
  for (const auto& call : {CallsOf(kCapabilityExport)[0], CallsOf(kExport)[0]}) {
    EXPECT_EQ(call.handle, vttest::kVdiHandle);
    EXPECT_EQ(call.args[0], VDI_MODE_GET);
    EXPECT_NE(call.args[1], 0u);
  }
  ULONG version = 0;
  EXPECT_EQ(object_->get_Version(&version), S_OK);
  EXPECT_EQ(version, 311u);
  EXPECT_THAT(LogErrors(), IsEmpty());
}

TEST_F(BasicPlaybackTest, ObjectAnswersItsInterfaceChainOnly) {
  CreateDefault();
  // The test asks the inner unknown directly. In COM aggregation a query on one of the object's
  // other interfaces is passed to the outer object, whose answer would say nothing about this one.
  IUnknown* inner = config_->inners.front().get();
  for (const IID* iid : {&IID_IVTSPBasicPlaybackSetting, &IID_IVTSPBasicPlaybackSetting2, &IID_IVTSPBasicPlaybackSetting3,
                         &IID_IVTSPBasicPlaybackSetting4, &IID_IDispatch, &IID_IProvideClassInfo}) {
    vt::com::com_ptr<IUnknown> p;
    EXPECT_EQ(inner->QueryInterface(*iid, p.put_void()), S_OK);
  }
  // Interfaces that belong to other objects must be refused, and the out pointer must be left
  // null.
  for (const IID* iid : {&IID_IVTSPRecorderCoreInfo, &IID_IVTSPDVRConfiguration, &IID_IVTSPPlaybackSupportInfo}) {
    vt::com::com_ptr<IUnknown> p;
    EXPECT_EQ(inner->QueryInterface(*iid, p.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(p);
  }
  // Its interfaces share the configuration object's count.
  const ULONG before = config_->Unknown()->AddRef();
  // An AddRef through the object's interface has to land on the outer count, hence one more than
  // the value just returned by the configuration object. Both references are given back below, so
  // the count ends where it began.
  EXPECT_EQ(object_->AddRef(), before + 1);
  object_->Release();
  config_->Unknown()->Release();
}

TEST_F(BasicPlaybackTest, FailingReadsInCreationLeaveNoObject) {
  struct Case {
    const char* failing;
    // The calls expected up to the failure. A failing capability read ends the creation before the
    // record is asked for, so that case lists one export and the other two.
    std::vector<std::string> calls;
    std::string line;
  };
  const Case cases[] = {
      {kCapabilityExport, {kCapabilityExport},
       "CVTSPBasicPlaybackSetting::FinalConstruct() m_pServiceProvider->VDI_PlaybackSupportInfo() : failed 0x80041234"},
      {kExport, {kCapabilityExport, kExport},
       "CVTSPBasicPlaybackSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed "
       "0x80041234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // Opens the plug-in anew for each case, so that the failure set for one export does not carry
    // over to the next case.
    Open("vtadcom_test_full");
    P().SetResult(c.failing, kRefused);
    // The result of the plug-in is handed to the caller unchanged, not turned into a general
    // error.
    EXPECT_EQ(CreateWith(Capability(), Setting()), kRefused);
    EXPECT_TRUE(config_->inners.empty());
    EXPECT_EQ(VdiCalls(), c.calls);
    EXPECT_EQ(LogCount(c.line), 1);
  }
}

TEST_F(BasicPlaybackTest, PluginWithoutPlaybackCapabilityExportLeavesNoObject) {
  // This plug-in lacks the capability export, so nothing is called at all, yet the trace line has
  // the same form as after a call that failed.
  Open("vtadcom_test_sparsevdi");
  EXPECT_EQ(CreateWith(Capability(), Setting()), E_UNSUPPORTED_FUNCTION);
  EXPECT_THAT(VdiCalls(), IsEmpty());
  EXPECT_EQ(LogCount("CVTSPBasicPlaybackSetting::FinalConstruct() m_pServiceProvider->VDI_PlaybackSupportInfo() : "
                     "failed 0xffffffff"),
            1);
}

TEST_F(BasicPlaybackTest, ObjectOutsideAConfigurationObjectIsNotCreated) {
  Store(Capability());
  Store(Setting());
  vt::com::com_ptr<vttest::ForeignOuter> foreign;
  ASSERT_EQ(vt::com::make(foreign), S_OK);
  vt::com::com_ptr<IUnknown> inner;
  // An outer object that does not answer the query for the needed interface gives E_NOINTERFACE,
  // and so does having no outer object below. Both attempts write the same line, which is why it
  // is counted twice at the end.
  EXPECT_EQ(vt::vdi::CreateBasicPlaybackSetting(foreign->Unknown(), IID_IUnknown, inner.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(inner);
  vt::com::com_ptr<IVTSPBasicPlaybackSetting4> alone;
  EXPECT_EQ(vt::vdi::CreateBasicPlaybackSetting(nullptr, IID_IVTSPBasicPlaybackSetting4, alone.put_void()),
            E_NOINTERFACE);
  EXPECT_FALSE(alone);
  EXPECT_THAT(VdiCalls(), IsEmpty());
  EXPECT_EQ(LogCount("CVTSPBasicPlaybackSetting::FinalConstruct() m_pOuterUnknown->QueryInterface() : failed 0x80004002"),
            2);
}

TEST_F(BasicPlaybackTest, OnlyALiveDeviceContextIsTaken) {
  // Its address is a pointer that is not null and yet no device context. It must be turned down
  // just like null, before any export is called.
  int notAContext = 0;
  for (ULONG* pointer : {static_cast<ULONG*>(nullptr), reinterpret_cast<ULONG*>(&notAContext)}) {
    config_->context = pointer;
    EXPECT_EQ(CreateWith(Capability(), Setting()), E_UNSUPPORTED_FUNCTION);
  }
  EXPECT_THAT(VdiCalls(), IsEmpty());
  EXPECT_EQ(LogCount("CVTSPBasicPlaybackSetting::FinalConstruct() m_pServiceProvider->VDI_PlaybackSupportInfo() : "
                     "failed 0xffffffff"),
            2);
}

TEST_F(BasicPlaybackTest, ObjectOutlivingItsPluginAnswersUnsupported) {
  CreateDefault();
  P().WaitIdle();
  ctrl_.reset();  // terminates the plug-in and lets go of its device contexts
  EXPECT_EQ(object_->Refresh(), E_UNSUPPORTED_FUNCTION);
  // A put works on the pending copy alone and therefore succeeds without the plug-in. Refresh and
  // Flush have to reach it and fail, while the getter still returns 12 from the device copy.
  EXPECT_EQ(object_->put_Volume(20), S_OK);
  EXPECT_EQ(object_->Flush(), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(Number(D(), "Volume"), 12u);
  object_ = nullptr;
  config_ = nullptr;  // the last reference to the context goes with the object
}

// ---- getters and puts ----------------------------------------------------------------------

TEST_F(BasicPlaybackTest, GettersReturnTheDeviceRecordAndNeverCallThePlugin) {
  CreateDefault();
  const RecordBytes expected = Setting();
  const uint32_t calls = P().CallCount(nullptr);
  // The loop runs over the field table of the record, so a field added there is checked here
  // without a change to this test. Fields flagged kNoProperty have no getter and are passed over.
  for (const auto& f : kBasicPlaybackSetting) {
    if (f.flags & vtsp::vdi::kNoProperty) continue;
    // The one property whose name differs from its field. The string_view makes this a comparison
    // of text, not of pointers.
    const std::string name = std::string_view(f.name) == "dwVersion" ? "Version" : f.name;
    EXPECT_EQ(Number(D(), name), expected.Get(f.name)) << name;
  }
  BYTE volume = 0;
  EXPECT_EQ(object_->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, 12);
  EXPECT_EQ(object_->get_Volume(nullptr), E_POINTER);
  EXPECT_EQ(object_->put_Volume(20), S_OK);
  // Covers the put as well as the getters: the total number of plug-in calls has not moved since
  // before the loop.
  EXPECT_EQ(P().CallCount(nullptr), calls);
}

// Every row with limits: both ends accepted, one step outside refused with its
// trace line, nothing visible before Flush, and Flush changing that field only.
TEST_F(BasicPlaybackTest, EveryRowAcceptsExactlyItsLimits) {
  struct Row {
    const char* name;
    uint32_t lower, upper;
  };
  // PlaybackModeSetting and ForwardSkipSetting are absent because they have no simple range: the
  // first follows a bit mask, the second takes any value. Each has its own test below. The speed
  // limits depend on the numbers in Capability().
  const Row rows[] = {
      {"Volume", 0, 30},
      {"PlaybackModeLockSetting", 0, 1},
      {"SpeedModeSetting", 0, 2},
      {"SpeedModeLockSetting", 0, 1},
      {"SlowPlaybackSpeedSetting", 2, 5},  // MinPlaySpeed .. PlaySpeed
      {"SlowPlaybackSpeedLockSetting", 0, 1},
      {"FastPlaybackSpeedSetting", 5, 8},  // PlaySpeed .. MaxPlaySpeed
      {"FastPlaybackSpeedLockSetting", 0, 1},
      {"BackSkipSetting", 0, 2},
      {"BackSkipIndexSetting", 0, 2},
      {"BackSkipLockSetting", 0, 1},
      {"ForwardSkipIndexSetting", 0, 5},
      {"ForwardSkipLockSetting", 0, 1},
      {"CueReviewSoundSetting", 0, 1},
      {"CueReviewSoundLockSetting", 0, 1},
      {"CueReviewSpeedSetting", 0, 5},
  };
  CreateDefault();
  const RecordBytes original = Setting();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t device = original.Get(row.name);
    EXPECT_EQ(PutNumber(D(), row.name, row.upper + 1), E_INVALIDARG);
    // A lower limit of 0 has no value below it to try, as 0 - 1 would wrap around in an unsigned
    // type.
    if (row.lower > 0) {
      EXPECT_EQ(PutNumber(D(), row.name, row.lower - 1), E_INVALIDARG);
    }
    // One line per refusal: the slow speed is refused at 6 and at 1 and writes two, the volume is
    // refused at 31 alone and writes one.
    EXPECT_EQ(LogCount(PutLine(row.name, "SetVdiDataWithLim", E_INVALIDARG)), row.lower > 0 ? 2 : 1);
    EXPECT_EQ(PutNumber(D(), row.name, row.lower), S_OK);
    // The upper end is put last and is therefore what the Flush below sends.
    EXPECT_EQ(PutNumber(D(), row.name, row.upper), S_OK);
    EXPECT_EQ(Number(D(), row.name), device);

    ASSERT_EQ(object_->Flush(), S_OK);
    RecordBytes expected = original;
    expected.Set(row.name, row.upper);
    // Comparing all bytes of the record also catches a put that spills into a neighbouring field.
    EXPECT_EQ(Stored(kBasicPlaybackSetting).bytes(), expected.bytes());
    EXPECT_EQ(Number(D(), row.name), row.upper);

    // Store changes only what the plug-in holds. The Refresh after it is needed to bring both
    // copies in the object back to the original values.
    Store(original);  // back to the original record for the next row
    ASSERT_EQ(object_->Refresh(), S_OK);
  }
}

TEST_F(BasicPlaybackTest, VolumeThirtyIsStoredThirtyOneRefusedGetterWaitsForFlush) {
  CreateDefault();
  EXPECT_EQ(object_->put_Volume(30), S_OK);
  EXPECT_EQ(object_->put_Volume(31), E_INVALIDARG);
  EXPECT_THAT(LogErrors(), ElementsAre(PutLine("Volume", "SetVdiDataWithLim", E_INVALIDARG)));
  BYTE volume = 0;
  EXPECT_EQ(object_->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, 12);

  const uint32_t before = P().CallCount(kExport);
  ASSERT_EQ(object_->Flush(), S_OK);
  const auto calls = CallsOf(kExport);
  // The number of earlier calls is the index of the first new one. Flush makes exactly two: the
  // write, then a read that renews the device copy, and so the getter shows 30 afterwards.
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before].args[0], VDI_MODE_FLUSH);
  EXPECT_EQ(calls[before + 1].args[0], VDI_MODE_GET);
  EXPECT_EQ(Stored(kBasicPlaybackSetting).Get("Volume"), 30u);
  EXPECT_EQ(object_->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, 30);
}

// The order of the checks: the pending value always passes, then the marker, then
// the limits.
TEST_F(BasicPlaybackTest, PendingValuePassesMarkerRefusesOthers) {
  struct Case {
    const char* field;
    uint32_t device;  // what the recorder reports
    uint32_t put;
    HRESULT expected;
    const char* routine;
  };
  // The marker is 250 in a byte field and 64250 in a 16-bit one, and it counts as the pending
  // value, not as the value put. Volume 12 lies inside 0 to 30 but is refused while 250 is
  // pending. Putting 64250 over a pending 1 is merely out of range and gives E_INVALIDARG.
  const Case cases[] = {
      {"Volume", 250, 250, S_OK, nullptr},  // a recorder without volume
      {"Volume", 250, 12, E_DEVICE_NOT_SUPPORTED, "SetVdiDataWithLim"},
      {"Volume", 250, 0, E_DEVICE_NOT_SUPPORTED, "SetVdiDataWithLim"},
      {"Volume", 40, 40, S_OK, nullptr},  // outside the limits, but what the device reported
      {"ForwardSkipLockSetting", 250, 1, E_DEVICE_NOT_SUPPORTED, "SetVdiDataWithLim"},
      {"BackSkipSetting", 64250, 64250, S_OK, nullptr},
      {"BackSkipSetting", 64250, 1, E_DEVICE_NOT_SUPPORTED, "SetVdiDataWithLim"},
      {"BackSkipSetting", 250, 1, S_OK, nullptr},  // 250 is an ordinary value of a 16-bit field
      {"BackSkipSetting", 1, 250, E_INVALIDARG, "SetVdiDataWithLim"},
      {"BackSkipSetting", 1, 64250, E_INVALIDARG, "SetVdiDataWithLim"},
      {"PlaybackModeSetting", 250, 1, E_DEVICE_NOT_SUPPORTED, "SetVdiDataWithLimEx2"},
      {"SlowPlaybackSpeedSetting", 250, 3, E_DEVICE_NOT_SUPPORTED, "SetVdiDataWithLim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.device) + " <- " + std::to_string(c.put));
    ASSERT_EQ(CreateWith(Capability(), Setting().Set(c.field, c.device)), S_OK);
    // Remembers how long the log is, so that only lines written by the put are compared.
    const size_t lines = LogErrors().size();
    EXPECT_EQ(PutNumber(D(), c.field, c.put), c.expected);
    const auto errors = LogErrors();
    if (c.routine != nullptr) {
      EXPECT_THAT(std::vector<std::string>(errors.begin() + lines, errors.end()),
                  ElementsAre(PutLine(c.field, c.routine, c.expected)));
    } else {
      EXPECT_EQ(errors.size(), lines);
    }
    ASSERT_EQ(object_->Flush(), S_OK);
    // After a refusal the Flush sends the device value back, even a marker or a value outside the
    // limits.
    EXPECT_EQ(Stored(kBasicPlaybackSetting).Get(c.field), c.expected == S_OK ? c.put : c.device);
  }
}

TEST_F(BasicPlaybackTest, PlaybackModeFollowsTheSixLowBitsOfVoicePlayMode) {
  struct Case {
    uint32_t mask;
    std::vector<uint32_t> accepted, refused;  // the pending value is 1
  };
  // Mode 1 passes with mask 0x0000 because it is already pending, not because a bit allows it.
  // With 0xFFFF mode 6 is still refused, since six bits are looked at. 250 gives E_INVALIDARG
  // here, as the pending 1 is no marker.
  const Case cases[] = {
      {0x0013, {0, 1, 4}, {2, 3, 5, 6}},
      {0x0000, {1}, {0, 2, 4, 5}},  // only the pending value
      {0xFFFF, {0, 1, 2, 3, 4, 5}, {6, 7, 15, 250}},  // bits above 5 allow nothing
      {0x0002, {1}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(static_cast<HRESULT>(c.mask)));
    for (uint32_t v : c.accepted) {
      // A new object for each value: an accepted value becomes the pending one, and the next value
      // would then be tried against a different state.
      ASSERT_EQ(CreateWith(Capability().Set("VoicePlayMode", c.mask), Setting()), S_OK);
      EXPECT_EQ(object_->put_PlaybackModeSetting(static_cast<BYTE>(v)), S_OK) << v;
    }
    for (uint32_t v : c.refused) {
      ASSERT_EQ(CreateWith(Capability().Set("VoicePlayMode", c.mask), Setting()), S_OK);
      EXPECT_EQ(object_->put_PlaybackModeSetting(static_cast<BYTE>(v)), E_INVALIDARG) << v;
      EXPECT_EQ(object_->Flush(), S_OK);
      EXPECT_EQ(Stored(kBasicPlaybackSetting).Get("PlaybackModeSetting"), 1u) << v;
    }
  }
  EXPECT_GT(LogCount(PutLine("PlaybackModeSetting", "SetVdiDataWithLimEx2", E_INVALIDARG)), 0);
}

TEST_F(BasicPlaybackTest, SpeedRangesComeFromTheCapability) {
  struct Case {
    uint32_t min, normal, max;
    const char* property;
    std::vector<uint32_t> accepted, refused;
  };
  // The pending slow speed is 3, the pending fast speed 7.
  const Case cases[] = {
      {2, 5, 8, "SlowPlaybackSpeedSetting", {2, 3, 4, 5}, {0, 1, 6, 8}},
      {2, 5, 8, "FastPlaybackSpeedSetting", {5, 6, 7, 8}, {4, 9, 2}},
      {6, 5, 8, "SlowPlaybackSpeedSetting", {3}, {4, 5, 6, 2}},  // minimum above normal: nothing new
      {3, 3, 3, "FastPlaybackSpeedSetting", {3, 7}, {2, 4}},
      {0, 0, 255, "FastPlaybackSpeedSetting", {0, 255}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.min) + "/" + std::to_string(c.normal) + "/" +
                 std::to_string(c.max));
    const RecordBytes capability =
        Capability().Set("MinPlaySpeed", c.min).Set("PlaySpeed", c.normal).Set("MaxPlaySpeed", c.max);
    for (uint32_t v : c.accepted) {
      ASSERT_EQ(CreateWith(capability, Setting()), S_OK);
      EXPECT_EQ(PutNumber(D(), c.property, v), S_OK) << v;
    }
    for (uint32_t v : c.refused) {
      ASSERT_EQ(CreateWith(capability, Setting()), S_OK);
      EXPECT_EQ(PutNumber(D(), c.property, v), E_INVALIDARG) << v;
    }
  }
}

TEST_F(BasicPlaybackTest, ForwardSkipSettingTakesAnyValue) {
  CreateDefault();
  // Both marker numbers are put on the way. 65535 follows while 64250 is pending and is still
  // accepted, so this field has no marker check either. As the last one put, 65535 is the value
  // the Flush sends.
  for (USHORT v : {USHORT{0}, USHORT{250}, USHORT{64250}, USHORT{65535}})
    EXPECT_EQ(object_->put_ForwardSkipSetting(v), S_OK);
  ASSERT_EQ(object_->Flush(), S_OK);
  RecordBytes expected = Setting();
  expected.Set("ForwardSkipSetting", 65535);
  EXPECT_EQ(Stored(kBasicPlaybackSetting).bytes(), expected.bytes());
  EXPECT_THAT(LogErrors(), IsEmpty());
}

TEST_F(BasicPlaybackTest, ForwardSkipLockSettingChangesByteTwentyFourOnly) {
  CreateDefault();
  EXPECT_EQ(object_->put_ForwardSkipLockSetting(0), S_OK);
  ASSERT_EQ(object_->Flush(), S_OK);
  const auto sent = Stored(kBasicPlaybackSetting).bytes();
  const auto original = Setting().bytes();
  ASSERT_EQ(sent.size(), original.size());
  // Byte 24 goes from 1 to 0 and all others must match. Byte 16, the lock of the fast speed, also
  // starts at 1 and is checked once more below, as a write to the wrong lock would clear it.
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], i == 24 ? 0 : original[i]) << "byte " << i;
  EXPECT_EQ(sent[16], 1);  // FastPlaybackSpeedLockSetting
}

// ---- Flush, Set, Reset, Refresh ---------------------------------------------------------------

TEST_F(BasicPlaybackTest, SetSendsThePendingRecordWithoutReadingBack) {
  CreateDefault();
  EXPECT_EQ(object_->put_Volume(20), S_OK);
  const uint32_t before = P().CallCount(kExport);
  ASSERT_EQ(object_->Set(), S_OK);
  const auto calls = CallsOf(kExport);
  // One call in all, where a Flush would make two: there is no read after the write, so the getter
  // stays at 12 until Refresh.
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().args[0], VDI_MODE_SET);
  EXPECT_EQ(Stored(kBasicPlaybackSetting).Get("Volume"), 20u);
  EXPECT_EQ(Number(D(), "Volume"), 12u);  // the old value until the next read
  ASSERT_EQ(object_->Refresh(), S_OK);
  EXPECT_EQ(Number(D(), "Volume"), 20u);  // what the plug-in reports
}

TEST_F(BasicPlaybackTest, RefreshDiscardsEditsAndFlushSendsTheDeviceValuesBack) {
  CreateDefault();
  EXPECT_EQ(object_->put_Volume(20), S_OK);
  EXPECT_EQ(object_->put_ForwardSkipSetting(7), S_OK);
  ASSERT_EQ(object_->Refresh(), S_OK);
  // Nothing was put since the Refresh, so this sends the pending copy as the re-read left it.
  // Identical bytes show that both edits are gone from it.
  ASSERT_EQ(object_->Flush(), S_OK);
  EXPECT_EQ(Stored(kBasicPlaybackSetting).bytes(), Setting().bytes());
}

TEST_F(BasicPlaybackTest, FailingFlushKeepsTheEditForTheNextFlush) {
  CreateDefault();
  EXPECT_EQ(object_->put_Volume(20), S_OK);
  P().SetResult(kExport, kRefused);
  // The failed write is not followed by a read; a read would have failed as well and added a
  // second line to the log.
  EXPECT_EQ(object_->Flush(), kRefused);
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPBasicPlaybackSetting::Flush() m_pServiceProvider->VDI_BasicPlaybackSetting() "
                                    ": failed 0x80041234"));
  EXPECT_EQ(Number(D(), "Volume"), 12u);
  EXPECT_EQ(Stored(kBasicPlaybackSetting).Get("Volume"), 12u);
  P().ClearResult(kExport);
  // No new put comes before this: the 20 is still pending from the first attempt.
  ASSERT_EQ(object_->Flush(), S_OK);
  EXPECT_EQ(Stored(kBasicPlaybackSetting).Get("Volume"), 20u);
  EXPECT_EQ(Number(D(), "Volume"), 20u);
}

TEST_F(BasicPlaybackTest, FailingWritesAndReadsKeepBothCopies) {
  struct Case {
    const char* op;
    std::function<HRESULT(IVTSPBasicPlaybackSetting4*)> call;
    const char* line;
  };
  const Case cases[] = {
      {"Set", [](IVTSPBasicPlaybackSetting4* o) { return o->Set(); },
       "CVTSPBasicPlaybackSetting::Set() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed 0x80041234"},
      {"Reset", [](IVTSPBasicPlaybackSetting4* o) { return o->Reset(); },
       "CVTSPBasicPlaybackSetting::Reset() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed 0x80041234"},
      {"Refresh", [](IVTSPBasicPlaybackSetting4* o) { return o->Refresh(); },
       "CVTSPBasicPlaybackSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_BasicPlaybackSetting() : failed "
       "0x80041234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    Open("vtadcom_test_full");
    CreateDefault();
    EXPECT_EQ(object_->put_Volume(20), S_OK);
    P().SetResult(kExport, kRefused);
    const size_t lines = LogErrors().size();
    EXPECT_EQ(c.call(object_.get()), kRefused);
    const auto errors = LogErrors();  // one line, also where a re-read would follow
    EXPECT_THAT(std::vector<std::string>(errors.begin() + lines, errors.end()), ElementsAre(c.line));
    P().ClearResult(kExport);
    EXPECT_EQ(Number(D(), "Volume"), 12u);
    // Flushing after the failure is cleared shows the pending copy: 20 arrives, so even a failed
    // Reset or Refresh has not discarded the edit. The getter above has shown the same for the
    // device copy with 12.
    ASSERT_EQ(object_->Flush(), S_OK);
    EXPECT_EQ(Stored(kBasicPlaybackSetting).Get("Volume"), 20u);
  }
}

TEST_F(BasicPlaybackTest, ResetAsksWithoutARecordThenReadsAgain) {
  CreateDefault();
  EXPECT_EQ(object_->put_Volume(20), S_OK);
  // Stored after the creation, so the object still holds 12 and version 311 and can learn of 5 and
  // 312 only through the read that follows the reset.
  Store(Setting().Set("Volume", 5).Set("dwVersion", 312));  // what the recorder holds after its reset
  const uint32_t before = P().CallCount(kExport);
  ASSERT_EQ(object_->Reset(), S_OK);
  const auto calls = CallsOf(kExport);
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before].args[0], VDI_MODE_RESET);
  EXPECT_EQ(calls[before].args[1], 0u);
  EXPECT_EQ(calls[before + 1].args[0], VDI_MODE_GET);
  EXPECT_EQ(Number(D(), "Volume"), 5u);
  EXPECT_EQ(Number(D(), "Version"), 312u);
  ASSERT_EQ(object_->Flush(), S_OK);  // the edit is gone
  EXPECT_EQ(Stored(kBasicPlaybackSetting).Get("Volume"), 5u);
}

TEST_F(BasicPlaybackTest, FailingReReadAfterAWriteIsTracedOnceAndReturned) {
  CreateDefault();
  EXPECT_EQ(object_->put_Volume(20), S_OK);
  // The last argument lets one call through before the failure begins, which here is the write of
  // the Flush.
  P().SetResult(kExport, kRefused, 1);  // the write goes through, the read back fails
  // The caller gets the error of the read although the recorder already holds the new volume, as
  // the stored 20 below shows. A failed Flush therefore does not prove that nothing was written.
  EXPECT_EQ(object_->Flush(), kRefused);
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPBasicPlaybackSetting::UpdateCurrentSetting() "
                                    "m_pServiceProvider->VDI_BasicPlaybackSetting() : failed 0x80041234"));
  EXPECT_EQ(Stored(kBasicPlaybackSetting).Get("Volume"), 20u);
}

// ---- records of the wrong size --------------------------------------------------------------

TEST_F(BasicPlaybackTest, RecordWithAWrongSizeIsTakenAsItsClassSizeAndSentBackSo) {
  RecordBytes oversized = Setting();
  // The plug-in now reports 1000 bytes for a record of 28. The object goes by its own size, both
  // when it reads the fields and when it sends the record back.
  oversized.Set("dwSize", 1000);
  ASSERT_EQ(CreateWith(Capability(), oversized), S_OK);
  EXPECT_EQ(Number(D(), "Volume"), 12u);
  EXPECT_EQ(Number(D(), "CueReviewSpeedSetting"), 3u);
  EXPECT_EQ(object_->put_Volume(21), S_OK);
  ASSERT_EQ(object_->Flush(), S_OK);
  const RecordBytes sent = Stored(kBasicPlaybackSetting);
  ASSERT_EQ(sent.bytes().size(), 28u);  // the plug-in was told, and given, 28 bytes
  EXPECT_EQ(sent.Get("dwSize"), 28u);
  EXPECT_EQ(sent.Get("Volume"), 21u);

  // A record shorter than the class's: the fields it lacks read 0.
  const std::vector<uint8_t> full = Setting().bytes();
  // The cut after 12 bytes falls between SpeedModeSetting, which still reads 2, and its lock. The
  // full record has 1 in that lock and 3 in CueReviewSpeedSetting, so the zeros below can only
  // come from the missing part.
  RecordBytes shorter(kBasicPlaybackSetting, std::vector<uint8_t>(full.begin(), full.begin() + 12));
  ASSERT_EQ(CreateWith(Capability(), shorter), S_OK);
  EXPECT_EQ(Number(D(), "Volume"), 12u);
  EXPECT_EQ(Number(D(), "SpeedModeSetting"), 2u);
  EXPECT_EQ(Number(D(), "SpeedModeLockSetting"), 0u);
  EXPECT_EQ(Number(D(), "CueReviewSpeedSetting"), 0u);
}

}  // namespace
