// The alarm playback and timer recording objects: setups numbered from 0, their
// dates of the current year (the computer's clock fixed here), the folder path that
// travels on its own, the version-210 gates and the write-back with a null table
// record.
#include <gmock/gmock.h>

#include "scenes_fixture.h"
#include "vdi/framework/setup_time.h"

namespace vtscenes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vtsp::vdi::kAlarmPlaybackInfo;
using vtsp::vdi::kAlarmPlaybackInfoRecord;
using vtsp::vdi::kPlaybackSupportInfo;
using vtsp::vdi::kRecordCoreInfo;
using vtsp::vdi::kRecordSupportInfo;
using vtsp::vdi::kTimerRecordInfo;
using vtsp::vdi::kTimerRecordInfoRecord;

// The export that carries the folder path, apart from the setup records. The tests use the name to
// count its calls, to store a path for an entry and to make the plug-in refuse.
constexpr const char* kFolderPath = "VTSP_VDI_AlarmPlaybackInfo_AlarmFolderPath";

// 15 June 2026, 10:20:30 on the computer.
void FixedNow(SYSTEMTIME* now) {
  *now = SYSTEMTIME{};
  // These values show up in the expected dates wherever a record has no date or no time of its
  // own: 15 June for the date, 10:20 for the time. The 30 seconds are there to show that they are
  // dropped.
  now->wYear = 2026, now->wMonth = 6, now->wDay = 15, now->wHour = 10, now->wMinute = 20, now->wSecond = 30;
  // SYSTEMTIME counts weekdays from Sunday as 0, and this date is a Monday.
  now->wDayOfWeek = 1;
}

// Both kinds of setup build their dates from the current time, so the fixed clock is shared here.
// Without it the expected values would change with the day on which the tests run.
class SetupTest : public EntryObjectTest {
 protected:
  void SetUp() override {
    EntryObjectTest::SetUp();
    vt::vdi::set_local_time_source(FixedNow);
  }
  void TearDown() override {
    // The source is set through a free function and outlives the fixture object, so it has to be
    // taken back before other tests run.
    vt::vdi::set_local_time_source(nullptr);
    EntryObjectTest::TearDown();
  }
  // Calls a method without arguments and hands its result back, leaving it to the caller whether a
  // failure ends the test.
  HRESULT CallMethod(const char* name) {
    vt::unique_variant none;
    return Invoke(D(), name, DISPATCH_METHOD, {}, &none);
  }
};

// ---- alarm playback ------------------------------------------------------------------------

class AlarmSetups : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    Defaults(310);
  }
  // version goes into the alarm table record alone; the capability records keep 310 and 311. A
  // test with 200 therefore exercises the gate on the table's version and nothing else.
  void Defaults(uint32_t version) {
    playback_ = RecordBytes(kPlaybackSupportInfo, 310);
    // 0x0007 has bits 0 to 2, so schedule 2 is the last one accepted. 0x05 has bits 0 and 2, which
    // leaves a gap at sound 1.
    playback_.Set("AlaramScheduleSetting", 0x0007).Set("AlarmSound", 0x05);
    core_ = RecordBytes(kRecordCoreInfo, 311);
    // Bits 0 and 1 give the media 0 and 1, so a put of 2 is refused.
    core_.Set("SupportMediaChange", 0x03);
    table_ = RecordBytes(kAlarmPlaybackInfo, version);
    // Two setups numbered from 0, which makes entry 2 the first invalid one in the tests below.
    table_.Set("NumOfMaxAlarmSetup", 2);
    dated_ = Entry(kAlarmPlaybackInfoRecord);
    dated_.Set("AlarmDay", 7).Set("AlarmMonth", 3).Set("AlarmMinute", 30).Set("AlarmHour", 14);
    // 8 is the longest folder path the setup takes, the limit that the path test approaches from
    // both sides.
    dated_.Set("AlarmPlayFolderNo", 1).Set("AlarmPlayFolderPathLength", 8);
    daily_ = Entry(kAlarmPlaybackInfoRecord);  // a recorder that keeps no alarm date
    // 250 in both day and month marks the date as absent, while the time bytes remain ordinary
    // values.
    daily_.Set("AlarmDay", 250).Set("AlarmMonth", 250).Set("AlarmMinute", 45).Set("AlarmHour", 16);
    daily_.Set("AlarmPlayFolderPathLength", 8);
  }
  // The object is created last, from records already in the store. The entry numbers 0 and 1 have
  // to agree with the count of 2 in table_.
  void Make() {
    Store(playback_);
    Store(core_);
    Store(table_);
    StoreEntry(dated_, 0);
    StoreEntry(daily_, 1);
    ASSERT_EQ(CreateObject(vt::vdi::CreateAlarmPlaybackInfo), S_OK);
  }
  RecordBytes playback_{kPlaybackSupportInfo}, core_{kRecordCoreInfo}, table_{kAlarmPlaybackInfo};
  RecordBytes dated_ = Entry(kAlarmPlaybackInfoRecord), daily_ = Entry(kAlarmPlaybackInfoRecord);
};

// The record's bytes in today's date and time; where they form no date of this
// year, E_FAIL with nothing in the out-parameter.
TEST_F(AlarmSetups, TheDateIsTheRecordsBytesInTheCurrentYear) {
  struct Case {
    uint8_t day, month, minute, hour;
    // 0 can serve as the failure mark because as a DATE it is a day in 1899, which no setup in the
    // current year can produce.
    DATE expected;  // 0: E_FAIL
  };
  // A marker works in pairs: day and month both 250 give today's date, minute and hour both 250
  // give the present time. A lone 250, as in the last case, is taken as an ordinary day number and
  // forms no date. 31 April, month 13 and minute 60 fail in the same way.
  const Case cases[] = {
      {7, 3, 30, 14, Date(2026, 3, 7, 14, 30)},
      {250, 250, 30, 14, Date(2026, 6, 15, 14, 30)},  // no date: today's
      {7, 3, 250, 250, Date(2026, 3, 7, 10, 20)},     // no time: now
      {0, 0, 0, 0, 0},                                // a zero-filled setup
      {31, 4, 0, 8, 0},
      {29, 2, 0, 8, 0},  // 2026 is a common year
      {1, 13, 0, 8, 0},
      {1, 1, 60, 8, 0},
      {250, 3, 0, 8, 0},  // one marker byte is no marker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + " " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute));
    // Only setup 0 varies between the cases; the rest is rebuilt each time so that no bytes carry
    // over.
    Defaults(310);
    dated_.Set("AlarmDay", c.day).Set("AlarmMonth", c.month).Set("AlarmMinute", c.minute).Set("AlarmHour", c.hour);
    Make();
    // Taken after Make(), so the expected line or the expected silence concerns the getter alone.
    const size_t mark = LogSize();
    DATE value = -1;
    EXPECT_EQ(GetDateAt(D(), "AlarmSetupDate", 0, &value), c.expected != 0 ? S_OK : E_FAIL);
    if (c.expected != 0) {
      EXPECT_EQ(value, c.expected);
      EXPECT_THAT(MessagesSince(mark), IsEmpty());
    } else {
      EXPECT_THAT(MessagesSince(mark), ElementsAre("CVTSPAlarmPlaybackInfo::get_AlarmSetupDate() : E_FAIL"));
    }
  }
  // and directly: the out-parameter is cleared
  vt::com::com_ptr<IVTSPAlarmPlaybackInfo> alarm = Query<IVTSPAlarmPlaybackInfo>();
  // The object is still that of the last case, so these checks need the table to end with a case
  // that fails. 1234 is a start value that the getter has to overwrite with 0.
  DATE value = 1234;
  EXPECT_EQ(alarm->get_AlarmSetupDate(0, &value), E_FAIL);
  EXPECT_EQ(value, 0);
}

// Year and seconds are dropped; a recorder without a date keeps only the time.
TEST_F(AlarmSetups, ADatePutStoresWhatTheRecorderKeeps) {
  Make();
  // Year 2025 and second 59 have no place in the record, so neither may turn up in what is read
  // back.
  const DATE when = Date(2025, 3, 8, 6, 5, 59);
  EXPECT_EQ(PutDateAt(D(), "AlarmSetupDate", 0, when), S_OK);
  EXPECT_EQ(PutDateAt(D(), "AlarmSetupDate", 1, when), S_OK);
  DATE value = 0;
  EXPECT_EQ(GetDateAt(D(), "AlarmSetupDate", 0, &value), S_OK);
  // 7 March is the date from Defaults(). The put is pending and not yet visible.
  EXPECT_EQ(value, Date(2026, 3, 7, 14, 30)) << "the getter shows the device value until Flush";
  ASSERT_EQ(CallMethod("Flush"), S_OK);
  const RecordBytes first = StoredEntry(kAlarmPlaybackInfoRecord, 0);
  // In the order day, month, minute, hour: 8 March, 06:05.
  EXPECT_EQ(std::vector<uint32_t>({first.Get("AlarmDay"), first.Get("AlarmMonth"), first.Get("AlarmMinute"),
                                   first.Get("AlarmHour")}),
            std::vector<uint32_t>({8, 3, 5, 6}));
  // The same put on the setup without a date leaves both 250 bytes alone and changes the time.
  // Writing 8 and 3 there would turn an absent date into a real one.
  const RecordBytes second = StoredEntry(kAlarmPlaybackInfoRecord, 1);
  EXPECT_EQ(std::vector<uint32_t>({second.Get("AlarmDay"), second.Get("AlarmMonth"), second.Get("AlarmMinute"),
                                   second.Get("AlarmHour")}),
            std::vector<uint32_t>({250, 250, 5, 6}));
  EXPECT_EQ(GetDateAt(D(), "AlarmSetupDate", 0, &value), S_OK);
  // The put said 2025, but the getter builds the date in the clock's year, 2026.
  EXPECT_EQ(value, Date(2026, 3, 8, 6, 5));
  EXPECT_EQ(GetDateAt(D(), "AlarmSetupDate", 1, &value), S_OK);
  // With no date in the record, the getter combines today's date, 15 June, with the stored 06:05.
  EXPECT_EQ(value, Date(2026, 6, 15, 6, 5));

  // A DATE counts days and ends with the year 9999, at a little under three million, so 1e12 can't
  // be converted. The 0 in the line is the return value of the failed conversion.
  EXPECT_EQ(PutDateAt(D(), "AlarmSetupDate", 0, 1e12), E_FAIL);
  EXPECT_EQ(LastError(), "CVTSPAlarmPlaybackInfo::put_AlarmSetupDate() VariantTimeToSystemTime() : 0");
  EXPECT_EQ(PutDateAt(D(), "AlarmSetupDate", 2, when), E_INVALIDARG);
  EXPECT_EQ(LastError(), "CVTSPAlarmPlaybackInfo::put_AlarmSetupDate() : E_INVALIDARG");
}

TEST_F(AlarmSetups, EachPutFollowsItsRule) {
  struct Case {
    const char* property;
    uint32_t entry;
    uint32_t value;  // integers
    // A null pointer here means that the case is a number. Otherwise the text is put and the value
    // ignored.
    const char* text;  // text properties (value unused)
    HRESULT expected;
    std::string line;
  };
  const std::string invalid = Hex(E_INVALIDARG);
  // Folder numbers are not one range: 5, 17, 18 and 65535 pass, while 0, 6 and 65534 between and
  // around them fail. A file name has at most 8 characters and an extension 3, so the ninth and
  // the fourth are refused. AlarmEnable is silent about a wrong value but logs a wrong entry.
  const Case cases[] = {
      {"AlarmPlayFolderNo", 0, 0, nullptr, E_INVALIDARG, "CVTSPAlarmPlaybackInfo::put_AlarmPlayFolderNo() : E_INVALIDARG 2"},
      {"AlarmPlayFolderNo", 0, 6, nullptr, E_INVALIDARG, "CVTSPAlarmPlaybackInfo::put_AlarmPlayFolderNo() : E_INVALIDARG 2"},
      {"AlarmPlayFolderNo", 0, 65534, nullptr, E_INVALIDARG,
       "CVTSPAlarmPlaybackInfo::put_AlarmPlayFolderNo() : E_INVALIDARG 2"},
      {"AlarmPlayFolderNo", 0, 5, nullptr, S_OK, ""},
      {"AlarmPlayFolderNo", 0, 17, nullptr, S_OK, ""},
      {"AlarmPlayFolderNo", 0, 18, nullptr, S_OK, ""},
      {"AlarmPlayFolderNo", 0, 65535, nullptr, S_OK, ""},
      {"AlarmPlayFolderNo", 2, 5, nullptr, E_INVALIDARG, "CVTSPAlarmPlaybackInfo::put_AlarmPlayFolderNo() : E_INVALIDARG 1"},
      {"AlarmPlayFileName", 0, 0, "DS123456", S_OK, ""},
      {"AlarmPlayFileName", 0, 0, "DS1234567", E_INVALIDARG, "CVTSPAlarmPlaybackInfo::put_AlarmPlayFileName() 2 : E_INVALIDARG"},
      {"AlarmPlayFileName", 2, 0, "DS1", E_INVALIDARG, "CVTSPAlarmPlaybackInfo::put_AlarmPlayFileName() 1 : E_INVALIDARG"},
      {"AlarmPlayFileExtension", 1, 0, "DS2", S_OK, ""},
      {"AlarmPlayFileExtension", 1, 0, "DSS2", E_INVALIDARG, "CVTSPAlarmPlaybackInfo::put_AlarmPlayFileExtension() : E_INVALIDARG"},
      {"AlarmEnable", 0, 2, nullptr, S_OK, ""},
      {"AlarmEnable", 0, 3, nullptr, E_INVALIDARG, ""},
      {"AlarmEnable", 2, 1, nullptr, E_INVALIDARG, "CVTSPAlarmPlaybackInfo::put_AlarmEnable() : E_INVALIDARG"},
      {"AlarmSchedule", 0, 2, nullptr, S_OK, ""},
      {"AlarmSchedule", 0, 3, nullptr, E_INVALIDARG,
       "CVTSPAlarmPlaybackInfo::put_AlarmSchedule() SetVdiDataWithLimEx2() : failed " + invalid},
      {"AlarmVolume", 0, 31, nullptr, E_INVALIDARG,
       "CVTSPAlarmPlaybackInfo::put_AlarmVolume() SetVdiDataWithLim() : failed " + invalid},
      {"AlarmKindOfSound", 0, 1, nullptr, E_INVALIDARG,
       "CVTSPAlarmPlaybackInfo::put_AlarmKindOfSound() SetVdiDataWithLimEx2() : failed " + invalid},
      {"AlarmPlayMedia", 0, 1, nullptr, S_OK, ""},
      {"AlarmPlayMedia", 0, 2, nullptr, E_INVALIDARG,
       "CVTSPAlarmPlaybackInfo::put_AlarmPlayMedia() SetVdiDataWithLim() : failed " + invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + "(" + std::to_string(c.entry) + ")=" +
                 (c.text ? c.text : std::to_string(c.value)));
    Defaults(310);
    Make();
    const size_t mark = LogSize();
    EXPECT_EQ(c.text ? PutTextAt(D(), c.property, c.entry, c.text) : PutAt(D(), c.property, c.entry, c.value),
              c.expected);
    if (c.line.empty()) {
      EXPECT_THAT(MessagesSince(mark), IsEmpty());
    } else {
      EXPECT_THAT(MessagesSince(mark), ElementsAre(c.line));
    }
    // A refused put ends the round here, as there is no new value to look for.
    if (c.expected != S_OK) continue;
    // The getters show the device value until Flush, so reading back without it would return the
    // old value.
    ASSERT_EQ(CallMethod("Flush"), S_OK);
    if (c.text) {
      std::string text;
      EXPECT_EQ(GetTextAt(D(), c.property, c.entry, &text), S_OK);
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_EQ(At(D(), c.property, c.entry), c.value);
    }
  }
}

// Alarm setups of a table record before version 210 have no medium and no folder path.
TEST_F(AlarmSetups, BeforeVersion210ThereIsNoMediumAndNoFolderPath) {
  // 200 is the table's version; everything else in the records is as in the other tests.
  Defaults(200);
  Make();
  const size_t mark = LogSize();
  // The core record still reports medium 1, which the same put accepts at version 310, so the
  // refusal is due to the version.
  EXPECT_EQ(PutAt(D(), "AlarmPlayMedia", 0, 1), E_DEVICE_NOT_SUPPORTED);
  uint32_t length = 0;
  EXPECT_EQ(GetAt(D(), "AlarmPlayFolderPathLength", 0, &length), E_DEVICE_NOT_SUPPORTED);
  // Taken through the interface to see the out-parameters, which differ on this failure: the
  // length is filled with 0xFAFA and the path stays null.
  vt::com::com_ptr<IVTSPAlarmPlaybackInfo3> alarm = Query<IVTSPAlarmPlaybackInfo3>();
  USHORT marker = 0;
  EXPECT_EQ(alarm->get_AlarmPlayFolderPathLength(0, &marker), E_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(marker, 0xFAFA);
  vt::unique_bstr path;
  EXPECT_EQ(alarm->get_AlarmPlayFolderPath(0, path.put()), E_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(path.get(), nullptr);
  EXPECT_EQ(PutTextAt(D(), "AlarmPlayFolderPath", 0, "\\A"), E_DEVICE_NOT_SUPPORTED);
  // A missing feature is reported by its result alone and leaves no line.
  EXPECT_THAT(MessagesSince(mark), IsEmpty());
  // The version is tested before the plug-in is involved, so a path for an old recorder never
  // reaches it.
  EXPECT_EQ(P().CallCount(kFolderPath), 0u);
}

// The path goes to the recorder at once, 1 to AlarmPlayFolderPathLength bytes long;
// a read gets a buffer as long as the longest path, with its last unit a zero.
TEST_F(AlarmSetups, TheFolderPathTravelsAtOnceWithinItsLimit) {
  Make();
  // One path too short, one too long and one for an entry that doesn't exist: the first has length
  // 0, and the second has 9 characters against a limit of 8. The logged lengths below are the same
  // two numbers.
  EXPECT_EQ(PutTextAt(D(), "AlarmPlayFolderPath", 0, ""), E_INVALIDARG);
  EXPECT_EQ(PutTextAt(D(), "AlarmPlayFolderPath", 0, "\\REC\\FLD9"), E_INVALIDARG);
  EXPECT_EQ(PutTextAt(D(), "AlarmPlayFolderPath", 2, "\\REC"), E_INVALIDARG);
  EXPECT_THAT(LogErrors(),
              ElementsAre("CVTSPAlarmPlaybackInfo::put_AlarmPlayFolderPath 2 : E_INVALIDARG dwLength 0x00000000",
                          "CVTSPAlarmPlaybackInfo::put_AlarmPlayFolderPath 2 : E_INVALIDARG dwLength 0x00000009",
                          "CVTSPAlarmPlaybackInfo::put_AlarmPlayFolderPath 1 : E_INVALIDARG"));
  // The three refusals above were decided by the object, without a call to the plug-in.
  EXPECT_EQ(P().CallCount(kFolderPath), 0u);
  EXPECT_EQ(PutTextAt(D(), "AlarmPlayFolderPath", 0, "\\REC\\FLD"), S_OK);  // exactly 8 bytes
  vttest::Call call;
  ASSERT_TRUE(P().LastCall(kFolderPath, &call));
  // No Flush was called by the test; the put itself sends the path in flush mode. The second
  // argument is the entry number.
  EXPECT_EQ(call.args[0], VDI_MODE_FLUSH);
  EXPECT_EQ(call.args[1], 0u);
  char16_t sent[32] = {};
  // Two bytes fewer than the array holds are requested, so the last unit keeps its zero and the
  // string built from it ends inside the array.
  P().GetRecord(kFolderPath, vttest::kVdiHandle, 0, sent, sizeof sent - 2);
  EXPECT_EQ(std::u16string(sent), u"\\REC\\FLD");

  std::string text;
  EXPECT_EQ(GetTextAt(D(), "AlarmPlayFolderPath", 0, &text), S_OK);
  EXPECT_EQ(text, "\\REC\\FLD");
  // a plug-in that fills the whole buffer without a terminator
  std::u16string full(vtsp::vdi::kVdiTextUnits, u'A');
  // The size is given in bytes, two for each UTF-16 unit.
  P().SetRecord(kFolderPath, vttest::kVdiHandle, 1, full.data(), static_cast<uint32_t>(full.size() * 2));
  EXPECT_EQ(GetTextAt(D(), "AlarmPlayFolderPath", 1, &text), S_OK);
  // The last unit of the buffer gives way to the terminating zero, so one character of the full
  // text is lost and the read can't run past the buffer.
  EXPECT_EQ(text, std::string(vtsp::vdi::kVdiTextUnits - 1, 'A'));

  // From here on the plug-in refuses calls of the path export.
  P().SetResult(kFolderPath, vttest::kRefused);
  vt::com::com_ptr<IVTSPAlarmPlaybackInfo3> alarm = Query<IVTSPAlarmPlaybackInfo3>();
  vt::unique_bstr path;
  // S_FALSE counts as success for the SUCCEEDED macro, so a caller has to compare with S_OK or
  // look at the pointer, which is null here.
  EXPECT_EQ(alarm->get_AlarmPlayFolderPath(0, path.put()), S_FALSE);
  EXPECT_EQ(path.get(), nullptr);
  EXPECT_EQ(LastError(), "CVTSPAlarmPlaybackInfo::get_AlarmPlayFolderPath : S_FALSE");
  // The put hands on the plug-in's own code, where the getter turned the same refusal into
  // S_FALSE.
  EXPECT_EQ(PutTextAt(D(), "AlarmPlayFolderPath", 0, "\\REC"), vttest::kRefused) << "the plug-in's answer";
}

// The setups go back in order, then the table export with a null record.
TEST_F(AlarmSetups, SetAndFlushSendTheSetupsThenANullTableRecord) {
  Make();
  for (const char* op : {"Set", "Flush"}) {
    SCOPED_TRACE(op);
    // Marks the place in the list of calls from which this round counts, so the second round
    // doesn't see the calls of the first.
    const uint32_t since = P().CallCount(nullptr);
    ASSERT_EQ(CallMethod(op), S_OK);
    const DWORD mode = std::string(op) == "Set" ? VDI_MODE_SET : VDI_MODE_FLUSH;
    // The setups are sent in set mode for both methods. The difference between Set and Flush is
    // carried by the table call alone, which gets the mode computed above.
    EXPECT_THAT(EntriesCalled(kAlarmPlaybackInfoRecord, VDI_MODE_SET, since), ElementsAre(0u, 1u));
    const std::vector<vttest::Call> table = CallsSince("VTSP_VDI_AlarmPlaybackInfo", since);
    // An assertion and not an expectation, because the next lines read table[0]. They look at the
    // first table call of the round and leave later ones open.
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].args[0], mode);
    EXPECT_EQ(table[0].args[1], 0u) << "no record";
  }
}

// ---- timer recording -----------------------------------------------------------------------

class TimerSetups : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    Defaults(310);
  }
  // As with the alarms, version applies to the table record alone and the capability records keep
  // theirs.
  void Defaults(uint32_t version) {
    capability_ = RecordBytes(kRecordSupportInfo, 310);
    // RecMode 0x0B allows the codes 0, 1 and 4, and RecSensitivityMode 0x07 the values 0 to 2.
    // RecTimerSetting 0x0005 has bits 0 and 2, so schedule 1 is refused between two that are
    // allowed.
    capability_.Set("RecMode", 0x0B).Set("RecSensitivityMode", 0x07).Set("RecTimerSetting", 0x0005);
    core_ = RecordBytes(kRecordCoreInfo, 311);
    // Bit 0 alone, so medium 0 is accepted and medium 1 refused.
    core_.Set("SupportMediaChange", 0x01);
    table_ = RecordBytes(kTimerRecordInfo, version);
    table_.Set("NumOfMaxTimerRecSetup", 2);
    setup_ = Entry(kTimerRecordInfoRecord);
    // 15 January, 09:00. The stop fields below hold only minute and hour.
    setup_.Set("StartDay", 15).Set("StartMonth", 1).Set("StartMinute", 0).Set("StartHour", 9);
    setup_.Set("StopMinute", 30).Set("StopHour", 10).Set("RecordMode", 1).Set("TimerRecFolderNo", 2);
  }
  void Make() {
    Store(capability_);
    Store(core_);
    Store(table_);
    StoreEntry(setup_, 0);
    // The second setup stays zero-filled, so day 0 and month 0 form no date until a test puts a
    // start time.
    StoreEntry(Entry(kTimerRecordInfoRecord), 1);  // zero-filled
    ASSERT_EQ(CreateObject(vt::vdi::CreateTimerRecordingInfo), S_OK);
  }
  RecordBytes capability_{kRecordSupportInfo}, core_{kRecordCoreInfo}, table_{kTimerRecordInfo};
  RecordBytes setup_ = Entry(kTimerRecordInfoRecord);
};

// The stop is a time on the start's date; a put of the stop keeps only its time.
TEST_F(TimerSetups, TheStopIsATimeOnTheStartsDate) {
  Make();
  DATE value = 0;
  EXPECT_EQ(GetDateAt(D(), "RecordStartTime", 0, &value), S_OK);
  EXPECT_EQ(value, Date(2026, 1, 15, 9, 0));
  EXPECT_EQ(GetDateAt(D(), "RecordStopTime", 0, &value), S_OK);
  // Day and month come from the start, hour and minute from the stop.
  EXPECT_EQ(value, Date(2026, 1, 15, 10, 30));
  // The date and the 40 seconds are there to be dropped: after Flush the stop is 18:05 on 15
  // January 2026.
  EXPECT_EQ(PutDateAt(D(), "RecordStopTime", 0, Date(2031, 12, 31, 18, 5, 40)), S_OK);
  // This gives the zero-filled setup its first valid date. The stop time is left untouched.
  EXPECT_EQ(PutDateAt(D(), "RecordStartTime", 1, Date(2025, 3, 7, 14, 30, 59)), S_OK);
  ASSERT_EQ(CallMethod("Flush"), S_OK);
  EXPECT_EQ(GetDateAt(D(), "RecordStopTime", 0, &value), S_OK);
  EXPECT_EQ(value, Date(2026, 1, 15, 18, 5));
  const RecordBytes second = StoredEntry(kTimerRecordInfoRecord, 1);
  // In the order start day, month, minute, hour, then stop minute and hour. The two zeros at the
  // end show that a put of the start doesn't write the stop.
  EXPECT_EQ(std::vector<uint32_t>({second.Get("StartDay"), second.Get("StartMonth"), second.Get("StartMinute"),
                                   second.Get("StartHour"), second.Get("StopMinute"), second.Get("StopHour")}),
            std::vector<uint32_t>({7, 3, 30, 14, 0, 0}));
  EXPECT_EQ(GetDateAt(D(), "RecordStopTime", 1, &value), S_OK);
  // The zero stop bytes are read as midnight on 7 March, earlier than the start at 14:30. The
  // getter joins date and time and doesn't move the stop to the following day.
  EXPECT_EQ(value, Date(2026, 3, 7, 0, 0));
}

TEST_F(TimerSetups, AZeroFilledSetupHasNoDate) {
  Make();
  DATE value = -1;
  EXPECT_EQ(GetDateAt(D(), "RecordStartTime", 1, &value), E_FAIL);
  // The stop's own bytes, 00:00, would be a valid time. It fails because the date it borrows from
  // the start is invalid.
  EXPECT_EQ(GetDateAt(D(), "RecordStopTime", 1, &value), E_FAIL);
  // -1e12 lies far before the year 100, where the DATE range begins, so the conversion fails at
  // the other end from the alarm test.
  EXPECT_EQ(PutDateAt(D(), "RecordStartTime", 0, -1e12), E_FAIL);
  EXPECT_EQ(GetDateAt(D(), "RecordStartTime", 2, &value), E_INVALIDARG);
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPTimerRecordingInfo::get_RecordStartTime : E_FAIL",
                                       "CVTSPTimerRecordingInfo::get_RecordStopTime : E_FAIL",
                                       "CVTSPTimerRecordingInfo::put_RecordStartTime : E_FAIL",
                                       "CVTSPTimerRecordingInfo::get_RecordStartTime : E_INVALIDARG EntryNo 0x00000002"));
}

TEST_F(TimerSetups, EachPutFollowsItsRule) {
  struct Case {
    const char* property;
    // version is the table record's version. It is 310 except in the last case, which tests the
    // gate.
    uint32_t entry, value, version;
    HRESULT expected;
    std::string line;
  };
  const std::string invalid = Hex(E_INVALIDARG);
  // Each rule is tested on both sides: folders 1 and 5 pass while 0 and 6 fail, and RecordMode 4
  // passes while 6 isn't a code of 0x0B. TimerEnable 2 is refused without a line, although a wrong
  // entry logs one. The last two media cases differ in reason: 1 isn't supported by the core
  // record, and at version 200 even 0 is refused.
  const Case cases[] = {
      {"TimerRecFolderNo", 0, 0, 310, E_INVALIDARG,
       "CVTSPTimerRecordingInfo::put_TimerRecFolderNo : SetVdiDataWithLim Error " + invalid},
      {"TimerRecFolderNo", 0, 6, 310, E_INVALIDARG,
       "CVTSPTimerRecordingInfo::put_TimerRecFolderNo : SetVdiDataWithLim Error " + invalid},
      {"TimerRecFolderNo", 0, 1, 310, S_OK, ""},
      {"TimerRecFolderNo", 0, 5, 310, S_OK, ""},
      {"TimerEnable", 0, 1, 310, S_OK, ""},
      {"TimerEnable", 0, 2, 310, E_INVALIDARG, ""},
      {"TimerEnable", 2, 1, 310, E_INVALIDARG, "CVTSPTimerRecordingInfo::put_TimerEnable : E_INVALIDARG EntryNo 0x00000002"},
      {"TimerSchedule", 0, 2, 310, S_OK, ""},
      {"TimerSchedule", 0, 1, 310, E_INVALIDARG,
       "CVTSPTimerRecordingInfo::put_TimerSchedule : SetVdiDataWithLimEx2 failed " + invalid},
      {"RecordMode", 0, 4, 310, S_OK, ""},
      {"RecordMode", 0, 6, 310, E_INVALIDARG,
       "CVTSPTimerRecordingInfo::put_RecordMode : SetVdiDataWithLimEx Error " + invalid},
      {"RecordSensitivity", 0, 2, 310, S_OK, ""},
      {"TimerRecMedia", 0, 0, 310, S_OK, ""},
      {"TimerRecMedia", 0, 1, 310, E_INVALIDARG,
       "CVTSPTimerRecordingInfo::put_TimerRecMedia() SetVdiDataWithLim() : failed " + invalid},
      {"TimerRecMedia", 0, 0, 200, E_DEVICE_NOT_SUPPORTED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + "(" + std::to_string(c.entry) + ")=" + std::to_string(c.value) + " v" +
                 std::to_string(c.version));
    Defaults(c.version);
    // Has to come after Defaults(), which builds setup_ anew, and before Make(), which stores it.
    setup_.Set("TimerRecMedia", 2);  // neither the value put nor the marker
    Make();
    const size_t mark = LogSize();
    EXPECT_EQ(PutAt(D(), c.property, c.entry, c.value), c.expected);
    if (c.line.empty()) {
      // An empty line demands silence, for accepted values as well as for the refusals that aren't
      // logged.
      EXPECT_THAT(MessagesSince(mark), IsEmpty());
    } else {
      EXPECT_THAT(MessagesSince(mark), ElementsAre(c.line));
    }
  }
}

}  // namespace
}  // namespace vtscenes
