// The playback and recording scene objects: scenes numbered from 1, the put rules
// of each option against the capability records, the skip gates, the arbitration
// of playback options and the selected scene.
#include <gmock/gmock.h>

#include "scenes_fixture.h"

namespace vtscenes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vtsp::vdi::kPlaybackSceneSetting;
using vtsp::vdi::kPlaybackSceneSettingRecord;
using vtsp::vdi::kPlaybackSupportInfo;
using vtsp::vdi::kRecordingSceneSetting;
using vtsp::vdi::kRecordingSceneSettingRecord;
using vtsp::vdi::kRecordSupportInfo;

// A 16-bit capability value that stands in the place of a longest interval. Defaults() gives it to
// the forward direction alone, so put_ForwardSkipInterval is refused while put_BackSkipInterval
// works with a limit of 30.
constexpr uint32_t kSkipByMode = 0xFAFA;

// The fixture keeps the capability, table and scene records as editable bytes. Changes to them
// have no effect on the object until Make() stores them and creates it, so a test edits first and
// calls Make() afterwards.
class PlaybackScenes : public EntryObjectTest {
 protected:
  // Three scenes; the capability skips backwards by intervals of up to 30 and
  // forwards by modes, unless a test changes it before Make().
  void SetUp() override {
    EntryObjectTest::SetUp();
    Defaults();
  }
  // Builds each record from scratch, so a loop over cases can call it at the start of every round
  // without inheriting edits from the round before. Clearing scenes_ matters here, since the loop
  // below appends and a second call would otherwise leave six scenes.
  void Defaults() {
    capability_ = RecordBytes(kPlaybackSupportInfo, 310);
    table_ = RecordBytes(kPlaybackSceneSetting, 300);
    scenes_.clear();
    // 0x13 has bits 0, 1 and 4 set. The three speeds are kept apart so that each limit can be
    // tested alone: the slow mode runs from 2 to 5, and the fast mode ends at 9.
    capability_.Set("VoicePlayMode", 0x13).Set("PlaySpeed", 5).Set("MinPlaySpeed", 2).Set("MaxPlaySpeed", 9);
    capability_.Set("BackSkipSetting", 30).Set("ForwardSkipSetting", kSkipByMode);
    for (uint32_t option = 0; option < 8; ++option) SetArbiter(option, 0x3F);  // every option with every other
    table_.Set("NumOfPlaybackSceneUserSetting", 3).Set("PlaybackSceneSetting", 1);
    for (uint32_t n = 1; n <= 3; ++n) {
      RecordBytes scene = Entry(kPlaybackSceneSettingRecord);
      // PlaybackSceneNo equals the entry number, which lets a test tell from a value which entry
      // was read. The speeds 3 and 7 lie inside the allowed ranges and differ from the boundary
      // values that the put cases use.
      scene.Set("PlaybackSceneNo", n).Set("SlowPlayMode", 3).Set("FastPlayMode", 7).Set("BackSkipInterval", 10);
      scene.Set("RewMode", 250).Set("MaxSkipInterval", 4).Set("SkipIntervalMode", 1).Set("VoiceFilter", 1);
      scenes_.push_back(scene);
    }
  }
  // Everything is stored before the object is created, because creation already reads the scenes.
  // A second call stores the current records and creates the object anew. ASSERT_EQ returns from
  // this helper alone, so a failure here doesn't stop the calling test.
  void Make() {
    Store(capability_);
    Store(table_);
    // The vector counts from 0 and the entries from 1, hence n - 1. The number of scenes in table_
    // is a separate field, and a test that adds scenes has to change it as well.
    for (uint32_t n = 1; n <= scenes_.size(); ++n) StoreEntry(scenes_[n - 1], n);
    ASSERT_EQ(CreateObject(vt::vdi::CreatePlaybackSceneSetting), S_OK);
  }
  // Writes one byte of the array straight into the record, at the field's offset plus the option.
  // Each bit of allowed admits one other option: 0x04 is bit 2. Nothing checks option or the field
  // lookup, so the index has to stay inside the array.
  void SetArbiter(uint32_t option, uint8_t allowed) {
    capability_.bytes()[vtsp::vdi::FindField(kPlaybackSupportInfo, "PlayOptionArbiterInfo")->offset + option] = allowed;
  }

  RecordBytes capability_{kPlaybackSupportInfo, 310};
  RecordBytes table_{kPlaybackSceneSetting, 300};
  // Index 0 is scene 1, index 2 is scene 3.
  std::vector<RecordBytes> scenes_;
};

TEST_F(PlaybackScenes, TheEntriesAreScenesNumberedFromOne) {
  Make();
  // No property has been read yet at this point, so these three reads belong to the creation of
  // the object. They are expected in ascending order.
  EXPECT_THAT(EntriesCalled(kPlaybackSceneSettingRecord, VDI_MODE_GET), ElementsAre(1u, 2u, 3u));
  EXPECT_EQ(At(D(), "PlaybackSceneNo", 1), 1u);
  EXPECT_EQ(At(D(), "PlaybackSceneNo", 3), 3u) << "EntryNo equal to the number of scenes is the last scene";
  uint32_t value = 0;
  // 0 and 4 are the nearest numbers outside 1 to 3. Getter and putter each leave one line for
  // every refusal, which gives the alternating four lines below.
  for (uint32_t n : {0u, 4u}) {
    EXPECT_EQ(GetAt(D(), "PlaybackSceneNo", n, &value), E_INVALIDARG) << n;
    EXPECT_EQ(PutAt(D(), "RandomMode", n, 1), E_INVALIDARG) << n;
  }
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPPlaybackSceneSetting::get_PlaybackSceneNo() : E_INVALIDARG",
                                       "CVTSPPlaybackSceneSetting::put_RandomMode() : E_INVALIDARG",
                                       "CVTSPPlaybackSceneSetting::get_PlaybackSceneNo() : E_INVALIDARG",
                                       "CVTSPPlaybackSceneSetting::put_RandomMode() : E_INVALIDARG"));
}

// Each put on scene 2: its result, its line, and the pending value only after Flush.
TEST_F(PlaybackScenes, EachPutFollowsItsRule) {
  struct Case {
    const char* property;
    // entry goes to the put alone; the stored value is compared on scene 2 whatever entry is.
    uint32_t entry, value;
    HRESULT expected;
    const char* line;  // "" for none
  };
  // Limits come in pairs, the last value accepted and the first refused: SlowPlayMode 5 passes and
  // 6 fails, as PlaySpeed is 5. RewMode is refused because BackSkipSetting holds an interval, and
  // ForwardSkipInterval because ForwardSkipSetting holds modes. The lines are compared character
  // by character, colons and blanks included.
  const Case cases[] = {
      {"PlayMode", 2, 4, S_OK, ""},  // bits 0, 1 and 4 of VoicePlayMode
      {"PlayMode", 2, 2, E_INVALIDARG, "CVTSPPlaybackSceneSetting::put_PlayMode() : SetVdiDataWithLim Error "},
      {"SlowPlayMode", 2, 2, S_OK, ""},
      {"SlowPlayMode", 2, 5, S_OK, ""},
      {"SlowPlayMode", 2, 6, E_INVALIDARG, "CVTSPPlaybackSceneSetting:::put_SlowPlayMode() : SetVdiDataWithLim Error "},
      {"SlowPlayMode", 2, 1, E_INVALIDARG, "CVTSPPlaybackSceneSetting:::put_SlowPlayMode() : SetVdiDataWithLim Error "},
      {"FastPlayMode", 2, 9, S_OK, ""},
      {"FastPlayMode", 2, 10, E_INVALIDARG, "CVTSPPlaybackSceneSetting:::put_FastPlayMode() : SetVdiDataWithLim Error "},
      {"FastPlayMode", 0, 7, E_INVALIDARG, ""},
      {"RandomMode", 2, 1, S_OK, ""},
      {"RandomMode", 2, 2, E_INVALIDARG, "CVTSPPlaybackSceneSetting::put_RandomMode() : SetVdiDataWithLim Error "},
      {"PlaySpeedMode", 2, 3, E_INVALIDARG, "CVTSPPlaybackSceneSetting::put_PlaySpeedMode() : SetVdiDataWithLim Error "},
      {"BackSkipInterval", 2, 30, S_OK, ""},
      {"BackSkipInterval", 2, 31, E_INVALIDARG,
       "CVTSPPlaybackSceneSetting::put_BackSkipInterval() : SetVdiDataWithLim Error "},
      {"RewMode", 2, 1, E_FUNCTION_NOT_SUPPORTED,
       "CVTSPPlaybackSceneSetting::put_RewMode() 2 : E_FUNCTION_NOT_SUPPORTED"},
      {"ForwardSkipInterval", 2, 1, E_FUNCTION_NOT_SUPPORTED,
       "CVTSPPlaybackSceneSetting::put_ForwardSkipInterval() : E_FUNCTION_NOT_SUPPORTED"},
      {"SkipIntervalMode", 2, 4, S_OK, ""},  // up to the scene's MaxSkipInterval
      {"SkipIntervalMode", 2, 5, E_INVALIDARG,
       "CVTSPPlaybackSceneSetting::put_SkipIntervalMode() : SetVdiDataWithLim Error "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + "=" + std::to_string(c.value));
    // The Flush at the end of each round changes the stored scene, so the next case needs fresh
    // records and a fresh object.
    Defaults();
    Make();
    // Taken after Make(), so that messages logged during creation don't count towards the put.
    const size_t mark = LogSize();
    // Read from the recorder's store and not through the object, which gives a reference that
    // doesn't depend on the getter under test.
    const uint32_t before = StoredEntry(kPlaybackSceneSettingRecord, 2).Get(c.property);
    EXPECT_EQ(PutAt(D(), c.property, c.entry, c.value), c.expected);
    // a line that ends in a blank takes the result code
    const std::string line = std::string(c.line).empty() || std::string(c.line).back() != ' '
                                 ? std::string(c.line)
                                 : c.line + Hex(c.expected);
    if (line.empty()) {
      EXPECT_THAT(MessagesSince(mark), IsEmpty());
    } else {
      EXPECT_THAT(MessagesSince(mark), ElementsAre(line));
    }
    uint32_t shown = 0;
    // Some getters refuse too: RewMode does so while the capability skips backwards by intervals.
    // The comparison is then left out. The messages were checked earlier, so a line logged by this
    // getter does no harm.
    if (GetAt(D(), c.property, 2, &shown) == S_OK) {
      EXPECT_EQ(shown, before) << "the getter shows the device value until Flush";
    }
    vt::unique_variant none;
    // Flush runs after refused puts as well, to show that a refused value was not kept pending.
    // SlowPlayMode 6 leaves the stored 3, while SlowPlayMode 5 replaces it.
    ASSERT_EQ(Invoke(D(), "Flush", DISPATCH_METHOD, {}, &none), S_OK);
    const bool stored = c.expected == S_OK && c.entry == 2;
    EXPECT_EQ(StoredEntry(kPlaybackSceneSettingRecord, 2).Get(c.property), stored ? c.value : before);
  }
}

// A recorder skips by intervals (the capability holds the longest) or by modes
// (0xFAFA), never both; one with neither (0xFA) names the first reason.
TEST_F(PlaybackScenes, SkipIntervalsAndSkipModesAreExclusive) {
  struct Case {
    uint32_t backSkip;
    // interval is the result expected from get_BackSkipInterval and rewind the one from
    // get_RewMode.
    HRESULT interval, rewind;
    const char* line;
  };
  // The null line marks the case in which both getters refuse and two lines are expected. The
  // number in the RewMode line tells the reasons apart: 2 where intervals are in use, 1 where
  // there is no backward skip at all.
  const Case cases[] = {
      {30, S_OK, E_FUNCTION_NOT_SUPPORTED, "CVTSPPlaybackSceneSetting::get_RewMode() 2 : E_FUNCTION_NOT_SUPPORTED"},
      {kSkipByMode, E_FUNCTION_NOT_SUPPORTED, S_OK,
       "CVTSPPlaybackSceneSetting::get_BackSkipInterval() : E_FUNCTION_NOT_SUPPORTED"},
      {250, E_FUNCTION_NOT_SUPPORTED, E_FUNCTION_NOT_SUPPORTED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backSkip);
    Defaults();
    capability_.Set("BackSkipSetting", c.backSkip);
    Make();
    const size_t mark = LogSize();
    // The getters are called through the interface, because the test also looks at what a refused
    // call leaves in its out-parameter. Both variables start at 99, so a 0 afterwards was written
    // by the getter.
    vt::com::com_ptr<IVTSPPlaybackSceneSetting> scene = Query<IVTSPPlaybackSceneSetting>();
    USHORT interval = 99;
    BYTE rewind = 99;
    EXPECT_EQ(scene->get_BackSkipInterval(1, &interval), c.interval);
    // 10 is the interval that Defaults() gives scene 1. A refused read has to clear the variable.
    EXPECT_EQ(interval, c.interval == S_OK ? 10u : 0u);
    EXPECT_EQ(scene->get_RewMode(1, &rewind), c.rewind);
    // The stored 250 comes back unchanged with S_OK: the capability decides whether this getter
    // answers, not the value in the scene.
    EXPECT_EQ(rewind, c.rewind == S_OK ? 250u : 0u);
    if (c.line != nullptr) {
      // A single element also proves that the getter which succeeded logged nothing.
      EXPECT_THAT(MessagesSince(mark), ElementsAre(c.line));
    } else {
      EXPECT_THAT(MessagesSince(mark),
                  ElementsAre("CVTSPPlaybackSceneSetting::get_BackSkipInterval() : E_FUNCTION_NOT_SUPPORTED",
                              "CVTSPPlaybackSceneSetting::get_RewMode() 1 : E_FUNCTION_NOT_SUPPORTED"));
    }
  }
}

// Switching noise cancel on while the scene's voice filter is on needs bit 2 in
// PlayOptionArbiterInfo[1]; switching it off never asks.
TEST_F(PlaybackScenes, NoiseCancelIsArbitratedAgainstTheScenesVoiceFilter) {
  SetArbiter(1, 0x01);  // noise cancel goes with play speed only
  Make();
  // Counted after Make(), so that reads of the capability during creation stay out of the
  // difference.
  const uint32_t reads = static_cast<uint32_t>(CallsOf("VTSP_VDI_PlaybackSupportInfo").size());
  // Defaults() switches the scene's voice filter on, and 0x01 leaves bit 2 clear, so the two
  // options can't be combined.
  EXPECT_EQ(PutAt(D(), "NoiseCancelMode", 1, 1), E_BAD_STATUS);
  EXPECT_EQ(LastError(), "CVTSPPlaybackSceneSetting::put_NoiseCancelMode() : E_BAD_STATUS");
  EXPECT_EQ(PutAt(D(), "NoiseCancelMode", 1, 0), S_OK);
  EXPECT_EQ(CallsOf("VTSP_VDI_PlaybackSupportInfo").size(), reads + 1) << "only the put of 1 read the capability";
  // This put is not flushed. The arbiter byte is still 0x01, so the next put can succeed only if
  // the check looks at the pending filter value and not at the stored one.
  EXPECT_EQ(PutAt(D(), "VoiceFilter", 1, 0), S_OK);
  EXPECT_EQ(PutAt(D(), "NoiseCancelMode", 1, 2), S_OK) << "the pending voice filter is off now";

  // The new object starts again from a scene whose voice filter is on, so the puts below really
  // pass through arbitration.
  Defaults();
  SetArbiter(1, 0x04);
  Make();
  // E_INVALIDARG in place of E_BAD_STATUS shows that bit 2 let the value through arbitration and
  // that the range refused it.
  EXPECT_EQ(PutAt(D(), "NoiseCancelMode", 1, 3), E_INVALIDARG) << "then the range 0 to 2";
  EXPECT_EQ(PutAt(D(), "NoiseCancelMode", 1, 1), S_OK);
}

// Euphony: not at all where a recorder of version 210 or later reports none; else
// 0 and the levels of SupportEuphonyMode's bits.
TEST_F(PlaybackScenes, EuphonyFollowsTheCapabilityVersionAndBits) {
  struct Case {
    uint32_t version, support, value;
    HRESULT expected;
  };
  // Bit n stands for level n + 1: 0x05 has bits 0 and 2, so level 3 passes and 2 fails; 0x03 gives
  // levels 1 and 2. A support value of 250 counts as none and isn't taken as a bit mask. Version
  // 200 with no bits still accepts 0, which version 310 refuses.
  const Case cases[] = {
      {310, 0, 1, E_DEVICE_NOT_SUPPORTED}, {310, 0, 0, E_DEVICE_NOT_SUPPORTED}, {310, 250, 1, E_DEVICE_NOT_SUPPORTED},
      {310, 0x05, 3, S_OK},                {310, 0x05, 2, E_INVALIDARG},        {200, 0, 0, S_OK},
      {200, 0x03, 2, S_OK},                {200, 0x03, 3, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.support) + " " + std::to_string(c.value));
    Defaults();
    capability_.Set("dwVersion", c.version).Set("SupportEuphonyMode", c.support);
    // The byte stays full, as Defaults() leaves it, so that version and support bits alone decide
    // the result.
    SetArbiter(5, 0x3F);
    // The scene holds an ordinary level and not the 250 that marks a missing setting, so an
    // unsupported result comes from the capability.
    scenes_[0].Set("EuphonySetting", 1);
    Make();
    const size_t mark = LogSize();
    EXPECT_EQ(PutAt(D(), "EuphonySetting", 1, c.value), c.expected);
    // The range refusal is the one outcome here that leaves a line; the unsupported result is
    // silent.
    if (c.expected == E_INVALIDARG) {
      EXPECT_THAT(MessagesSince(mark),
                  ElementsAre("CVTSPPlaybackSceneSetting::put_EuphonySetting() : SetVdiDataWithLimEx2 Error " +
                              Hex(E_INVALIDARG)));
    } else {
      EXPECT_THAT(MessagesSince(mark), IsEmpty());
    }
  }
}

// The range test comes before the pending value's: a value above the number of
// scenes is refused even where the recorder marks the setting missing.
TEST_F(PlaybackScenes, TheSelectedSceneIsBoundedByTheNumberOfScenes) {
  Make();
  EXPECT_EQ(PutNumber(D(), "PlaybackSceneSetting", 4), E_INVALIDARG);
  EXPECT_EQ(PutNumber(D(), "PlaybackSceneSetting", 3), S_OK);
  // 250 marks the selected scene as missing, while the number of scenes stays 3.
  table_.Set("PlaybackSceneSetting", 250);
  Make();
  // 250 is above 3, so the range refuses it before the marker is looked at. The 3 in the next put
  // passes the range and then meets the marker, which gives the other result and a line with the
  // result code.
  EXPECT_EQ(PutNumber(D(), "PlaybackSceneSetting", 250), E_INVALIDARG);
  EXPECT_EQ(PutNumber(D(), "PlaybackSceneSetting", 3), E_DEVICE_NOT_SUPPORTED);
  EXPECT_THAT(LogErrors(),
              ElementsAre("CVTSPPlaybackSceneSetting::put_PlaybackSceneSetting : E_INVALIDARG",
                          "CVTSPPlaybackSceneSetting::put_PlaybackSceneSetting : E_INVALIDARG",
                          "CVTSPPlaybackSceneSetting::put_PlaybackSceneSetting : SetVdiDataWithLim Error " +
                              Hex(E_DEVICE_NOT_SUPPORTED)));
}

// 255 scenes, the most a scene number holds: all are read and written, and the
// reading ends.
TEST_F(PlaybackScenes, AllTwoHundredFiftyFiveScenesAreReadAndWritten) {
  // 255 is the edge case for a loop with an 8-bit counter: after 255 it wraps to 0, so a condition
  // of n <= 255 would never become false.
  table_.Set("NumOfPlaybackSceneUserSetting", 255);
  // Starts at 4 because Defaults() has already added three scenes. Together they match the count
  // set in the table.
  for (uint32_t n = 4; n <= 255; ++n) {
    RecordBytes scene = Entry(kPlaybackSceneSettingRecord);
    scenes_.push_back(scene.Set("PlaybackSceneNo", n));
  }
  Make();
  const std::vector<uint32_t> read = EntriesCalled(kPlaybackSceneSettingRecord, VDI_MODE_GET);
  ASSERT_EQ(read.size(), 255u);
  EXPECT_EQ(read.front(), 1u);
  EXPECT_EQ(read.back(), 255u);
  EXPECT_EQ(At(D(), "PlaybackSceneNo", 255), 255u);
  vt::unique_variant none;
  ASSERT_EQ(Invoke(D(), "Set", DISPATCH_METHOD, {}, &none), S_OK);
  // No put was made before Set, yet each scene is expected to be written, in the same order in
  // which it was read.
  EXPECT_EQ(EntriesCalled(kPlaybackSceneSettingRecord, VDI_MODE_SET), read);
}

// A scene whose read fails reads back as zeros and goes back with its own size.
TEST_F(PlaybackScenes, AFailedSceneReadIsZerosWrittenBackWithItsSize) {
  // These are the steps of Make() written out, because the refusal has to be set after the records
  // are stored and before the object reads them.
  Store(capability_);
  Store(table_);
  for (uint32_t n = 1; n <= 3; ++n) StoreEntry(scenes_[n - 1], n);
  P().SetResult("VTSP_VDI_PlaybackSceneSettingRecord", vttest::kRefused, 1);  // scene 1 reads, then failures
  ASSERT_EQ(CreateObject(vt::vdi::CreatePlaybackSceneSetting), S_OK);
  // Lifted before Set, so that the writes get through and the stored bytes can be examined.
  P().ClearResult("VTSP_VDI_PlaybackSceneSettingRecord");
  EXPECT_EQ(At(D(), "PlaybackSceneNo", 1), 1u);
  // The stored scene 2 has SlowPlayMode 3, so a 0 can't have come from the recorder.
  EXPECT_EQ(At(D(), "SlowPlayMode", 2), 0u);
  vt::unique_variant none;
  ASSERT_EQ(Invoke(D(), "Set", DISPATCH_METHOD, {}, &none), S_OK);
  std::vector<uint8_t> zeros(kPlaybackSceneSettingRecord.size, 0);
  // The size sits at the start of the record and the rest is zero. Filling a single byte is enough
  // as long as the record is shorter than 256 bytes.
  zeros[0] = static_cast<uint8_t>(kPlaybackSceneSettingRecord.size);
  EXPECT_EQ(StoredEntry(kPlaybackSceneSettingRecord, 3).bytes(), zeros);
}

// ---- recording scenes ----------------------------------------------------------------------

class RecordingScenes : public EntryObjectTest {
 protected:
  void SetUp() override {
    EntryObjectTest::SetUp();
    Defaults();
  }
  // Entry 1 is a preset, with a RecordingSceneType and no UserSettingNo, and entry 2 is a user
  // scene with UserSettingNo 1. That difference decides which of them can be changed.
  void Defaults() {
    capability_ = RecordBytes(kRecordSupportInfo, 210);
    table_ = RecordBytes(kRecordingSceneSetting, 300);
    preset_ = Entry(kRecordingSceneSettingRecord);
    user_ = Entry(kRecordingSceneSettingRecord);
    // RecMode 0x0B has bits 0, 1 and 3 set. RecSensitivityMode 0x05 has bits 0 and 2, which here
    // are the values 0 and 2 themselves, so a put of 1 falls into the gap.
    capability_.Set("RecMode", 0x0B).Set("RecSensitivityMode", 0x05).Set("SupportDvmMode", 1);
    table_.Set("NumOfRecordingSceneSetting", 2).Set("RecordingSceneSetting", 1);
    preset_.Set("RecordingSceneType", 1).Set("RecMode", 1);
    user_.Set("UserSettingNo", 1).Set("RecMode", 1).Set("RecSensitivity", 0);
  }
  // Stores exactly two entries, matching the count in table_. The records have to be complete
  // before this call, as the object is created at its end.
  void Make() {
    Store(capability_);
    Store(table_);
    StoreEntry(preset_, 1);
    StoreEntry(user_, 2);
    ASSERT_EQ(CreateObject(vt::vdi::CreateRecordingSceneSetting), S_OK);
  }
  RecordBytes capability_{kRecordSupportInfo, 210};
  RecordBytes table_{kRecordingSceneSetting, 300};
  RecordBytes preset_ = Entry(kRecordingSceneSettingRecord);
  RecordBytes user_ = Entry(kRecordingSceneSettingRecord);
};

TEST_F(RecordingScenes, OnlyUserScenesChangeEachByItsRule) {
  struct Case {
    const char* property;
    uint32_t entry, value;
    HRESULT expected;
    std::string line;
  };
  const std::string invalid = Hex(E_INVALIDARG);
  // The number before the colon names the reason: 1 for an entry outside 1 to 2, 2 for a preset
  // scene. The RecMode puts on entries 0 and 1 use 4, which entry 2 accepts, so the entry alone
  // causes their refusal.
  const Case cases[] = {
      {"VcvaMode", 1, 1, E_INVALIDARG, "CVTSPRecordingSceneSetting::put_VcvaMode() 2 : E_INVALIDARG"},
      {"RecMode", 1, 4, E_INVALIDARG, "CVTSPRecordingSceneSetting::put_RecMode() 2 : E_INVALIDARG"},
      {"RecMode", 0, 4, E_INVALIDARG, "CVTSPRecordingSceneSetting::put_RecMode() 1 : E_INVALIDARG"},
      {"WindFilter", 3, 1, E_INVALIDARG, "CVTSPRecordingSceneSetting::put_WindFilter() 1 : E_INVALIDARG"},
      {"RecMode", 2, 4, S_OK, ""},  // codes 1, 0 and 4 of bits 0, 1 and 3
      {"RecMode", 2, 6, E_INVALIDARG, "CVTSPRecordingSceneSetting::put_RecMode() : SetVdiDataWithLimEx Error " + invalid},
      {"RecSensitivity", 2, 2, S_OK, ""},
      {"RecSensitivity", 2, 1, E_INVALIDARG,
       "CVTSPRecordingSceneSetting::put_RecSensitivity() : SetVdiDataWithLimEx Error " + invalid},
      {"StandbyMonitor", 2, 2, E_INVALIDARG,
       "CVTSPRecordingSceneSetting::put_StandbyMonitor() : SetVdiDataWithLimEx Error " + invalid},
      {"DvmSetting", 2, 3, S_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + "(" + std::to_string(c.entry) + ")=" + std::to_string(c.value));
    Defaults();
    Make();
    const size_t mark = LogSize();
    EXPECT_EQ(PutAt(D(), c.property, c.entry, c.value), c.expected);
    if (c.line.empty()) {
      EXPECT_THAT(MessagesSince(mark), IsEmpty());
    } else {
      EXPECT_THAT(MessagesSince(mark), ElementsAre(c.line));
    }
  }
}

// Level 3 of the DVM setting exists on recorders of version 210 and later that report it.
TEST_F(RecordingScenes, TheFourthDvmLevelNeedsVersion210AndItsSupport) {
  struct Case {
    uint32_t version, support;
    HRESULT three;
  };
  // The first case meets both conditions, and each of the others breaks one of them: a version one
  // too low, or no reported support.
  for (const Case& c : {Case{210, 1, S_OK}, Case{209, 1, E_INVALIDARG}, Case{210, 0, E_INVALIDARG}}) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.support));
    Defaults();
    capability_.Set("dwVersion", c.version).Set("SupportDvmMode", c.support);
    Make();
    EXPECT_EQ(PutAt(D(), "DvmSetting", 2, 3), c.three);
    // Level 2 is accepted in all three cases, so the gate moves the upper limit and doesn't switch
    // the setting off.
    EXPECT_EQ(PutAt(D(), "DvmSetting", 2, 2), S_OK);
  }
}

TEST_F(RecordingScenes, NoRecordingFormatAtAllRefusesEveryRecMode) {
  capability_.Set("RecMode", 0x10);  // bit 4 allows no format
  Make();
  // 1 is a code that the default capability allows. The 3 in the logged line sets this refusal
  // apart from a wrong entry, a preset scene and an ordinary range error.
  EXPECT_EQ(PutAt(D(), "RecMode", 2, 1), E_INVALIDARG);
  EXPECT_EQ(LastError(), "CVTSPRecordingSceneSetting::put_RecMode() 3 : E_INVALIDARG");
}

}  // namespace
}  // namespace vtscenes
