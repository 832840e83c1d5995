// Device-information exports in their five modes, for whole records, entry
// records and texts.
#include "sim_fixture.h"

namespace simtest {
namespace {

// Checks, byte by byte, what the plug-in's device-information exports do in their get, set, flush,
// refresh and reset modes. The fixture starts the plug-in on a one-recorder profile and keeps the
// recorder's handle and the basic playback export. Binary records travel as raw buffers with their
// size in the first four bytes, so tests address fields by offset. After a write, the tests read
// the device again through Playback(), Text() or a new GET, because a return code does not show
// whether a value was staged, stored or dropped.
class Vdi : public SimTest {
 protected:
  // The profile must be on disk before Start(), which loads and initializes the plug-in. The
  // handle and the export pointer are fetched last because both need the running module.
  void SetUp() override {
    SimTest::SetUp();
    Configure(dir_ / "small.json");
    WriteText(dir_ / "small.json", SmallRecorder("SMALL").dump());
    Start();
    h_ = HandleOf("SMALL");
    playback_ = Record("VTSP_VDI_BasicPlaybackSetting");
  }
  // EXPECT rather than ASSERT, because googletest's fatal assertions need a void function. A
  // missing export fails the test under its name and comes back as null.
  VTSP_PFN_VDI_RECORD Record(const char* name) {
    auto fn = ProcAs<VTSP_PFN_VDI_RECORD>(module_, name);
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }
  // Tests use this one signature for texts and for binary entry records: they pass UTF-16 buffers
  // and byte arrays alike as the last argument.
  VTSP_PFN_VDI_ENTRY16 Entry(const char* name) {
    auto fn = ProcAs<VTSP_PFN_VDI_ENTRY16>(module_, name);
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }
  // The basic playback record as the device holds it (GET).
  std::vector<uint8_t> Playback() {
    // Only the size header is set, 28 as a little-endian 32-bit number. The 0xEE filling makes a
    // byte that GET leaves unwritten show up in a comparison.
    std::vector<uint8_t> r(28, 0xEE);
    r[0] = 28, r[1] = r[2] = r[3] = 0;
    EXPECT_EQ(playback_(h_, VDI_MODE_GET, r.data()), VTSIM_S_OK);
    return r;
  }
  // A copy of the device's record with byte 8 (the volume) changed.
  std::vector<uint8_t> WithVolume(uint8_t volume) {
    auto r = Playback();
    r[8] = volume;
    return r;
  }
  // A negative result is a failure and gives an empty string without reading the buffer, which may
  // then still be unterminated '#' units. The code itself goes out through result, so a caller can
  // tell a failure from an empty text.
  std::string Text(VTSP_PFN_VDI_ENTRY16 fn, uint16_t entry, int32_t* result = nullptr) {
    VTSP_WCHAR text[264];
    std::fill(std::begin(text), std::end(text), u'#');
    int32_t r = fn(h_, VDI_MODE_GET, entry, text);
    if (result) *result = r;
    return r < 0 ? std::string() : Utf8(text);
  }
  uint32_t h_ = 0;
  VTSP_PFN_VDI_RECORD playback_ = nullptr;
};

TEST_F(Vdi, GetFillsTheWholeRecordFromTheProfile) {
  auto r = Playback();
  // 0x36 0x01 is little-endian for 0x0136, which is 310. Ten values are listed; the language sets
  // the other eighteen to zero.
  const uint8_t expected[28] = {28, 0, 0, 0, 0x36, 0x01, 0, 0, 1, 2};  // version 310, data "0102", zeros
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), std::vector<uint8_t>(expected, expected + 28));

  uint8_t core[122] = {122};
  ASSERT_EQ(Record("VTSP_VDI_RecordCoreInfo")(h_, VDI_MODE_GET, core), VTSIM_S_OK);
  EXPECT_EQ(core[4] | (core[5] << 8), 311) << "records without a version take the device's";
  uint32_t version = 0;
  ASSERT_EQ(api_.VDI_GetVeltraDeviceInfoVersion(h_, &version), VTSIM_S_OK);
  EXPECT_EQ(version, 311u);
}

TEST_F(Vdi, CallsWithBadArgumentsChangeNothing) {
  std::vector<uint8_t> r = WithVolume(9);
  for (uint32_t mode : {0u, 6u, 0xFFFFFFFFu}) EXPECT_EQ(playback_(h_, mode, r.data()), VTSIM_E_INVALIDARG) << mode;
  // Null is refused in the modes that carry a record; refresh and reset accept it, as later tests
  // show.
  for (uint32_t mode : {VDI_MODE_GET, VDI_MODE_SET, VDI_MODE_FLUSH})
    EXPECT_EQ(playback_(h_, mode, nullptr), VTSIM_E_POINTER) << mode;
  r[0] = 27;  // another size than the record's
  for (uint32_t mode : {VDI_MODE_GET, VDI_MODE_SET, VDI_MODE_FLUSH})
    EXPECT_EQ(playback_(h_, mode, r.data()), VTSIM_E_INVALIDARG) << mode;
  EXPECT_EQ(r[8], 9) << "GET with a wrong size writes nothing";
  EXPECT_EQ(Playback()[8], 1);
  // The device-wide call has no buffer, so there is nothing for a get to fill or a set to read.
  EXPECT_EQ(api_.VDI_VeltraDeviceInfo(h_, VDI_MODE_GET), VTSIM_E_INVALIDARG);
  EXPECT_EQ(api_.VDI_VeltraDeviceInfo(h_, VDI_MODE_SET), VTSIM_E_INVALIDARG);
}

// The stored volume goes from 1 to 9 and stays 9, although 12 is staged twice and refreshed away
// both times.
TEST_F(Vdi, SetStagesUntilTheDeviceWideFlush) {
  auto r = WithVolume(9);
  ASSERT_EQ(playback_(h_, VDI_MODE_SET, r.data()), VTSIM_S_OK);
  EXPECT_EQ(Playback()[8], 1) << "a staged record is not yet the device's";
  ASSERT_EQ(api_.VDI_VeltraDeviceInfo(h_, VDI_MODE_FLUSH), VTSIM_S_OK);
  EXPECT_EQ(Playback()[8], 9);

  // A refresh forgets what was staged.
  r = WithVolume(12);
  ASSERT_EQ(playback_(h_, VDI_MODE_SET, r.data()), VTSIM_S_OK);
  ASSERT_EQ(api_.VDI_VeltraDeviceInfo(h_, VDI_MODE_REFRESH), VTSIM_S_OK);
  ASSERT_EQ(api_.VDI_VeltraDeviceInfo(h_, VDI_MODE_FLUSH), VTSIM_S_OK);
  EXPECT_EQ(Playback()[8], 9);
  // So does a refresh of the record itself.
  ASSERT_EQ(playback_(h_, VDI_MODE_SET, r.data()), VTSIM_S_OK);
  ASSERT_EQ(playback_(h_, VDI_MODE_REFRESH, nullptr), VTSIM_S_OK);
  ASSERT_EQ(api_.VDI_VeltraDeviceInfo(h_, VDI_MODE_FLUSH), VTSIM_S_OK);
  EXPECT_EQ(Playback()[8], 9);
}

TEST_F(Vdi, FlushWritesAndReadsBackUnderTheDevicesHeader) {
  // FLUSH on one record needs no SET and no device-wide call: it stores the buffer and then
  // refills it from the device.
  auto r = WithVolume(30);
  r[4] = 0x99;  // a client's version does not become the device's
  r[27] = 5;
  ASSERT_EQ(playback_(h_, VDI_MODE_FLUSH, r.data()), VTSIM_S_OK);
  EXPECT_EQ(r[4], 0x36) << "read back: the device's version";
  EXPECT_EQ(r[8], 30);
  auto now = Playback();
  EXPECT_EQ(now, r);
  EXPECT_EQ(now[27], 5);
}

TEST_F(Vdi, ResetRestoresTheFactoryValues) {
  auto r = WithVolume(20);
  ASSERT_EQ(playback_(h_, VDI_MODE_FLUSH, r.data()), VTSIM_S_OK);
  ASSERT_EQ(playback_(h_, VDI_MODE_SET, WithVolume(25).data()), VTSIM_S_OK);
  ASSERT_EQ(playback_(h_, VDI_MODE_RESET, nullptr), VTSIM_S_OK);
  EXPECT_EQ(Playback()[8], 1);
  // Had the staged 25 survived the reset, this flush would store it.
  ASSERT_EQ(api_.VDI_VeltraDeviceInfo(h_, VDI_MODE_FLUSH), VTSIM_S_OK);
  EXPECT_EQ(Playback()[8], 1) << "the reset dropped the staged record too";

  // Device-wide: every record.
  auto author = Entry("VTSP_VDI_AuthorIDInfoRecord");
  ASSERT_EQ(playback_(h_, VDI_MODE_FLUSH, WithVolume(21).data()), VTSIM_S_OK);
  ASSERT_EQ(author(h_, VDI_MODE_FLUSH, 0, T("OTHER").data()), VTSIM_S_OK);
  ASSERT_EQ(api_.VDI_VeltraDeviceInfo(h_, VDI_MODE_RESET), VTSIM_S_OK);
  EXPECT_EQ(Playback()[8], 1);
  EXPECT_EQ(Text(author, 0), "FIRST");
}

TEST_F(Vdi, CapabilityRecordsCannotBeWritten) {
  uint8_t core[122] = {122};
  auto fn = Record("VTSP_VDI_RecordCoreInfo");
  ASSERT_EQ(fn(h_, VDI_MODE_GET, core), VTSIM_S_OK);
  // Differs from the stored 0, so the last GET, which reuses this buffer, shows that neither write
  // got through.
  core[12] = 9;
  EXPECT_EQ(fn(h_, VDI_MODE_SET, core), VTSIM_E_ACCESS_DENIED);
  EXPECT_EQ(fn(h_, VDI_MODE_FLUSH, core), VTSIM_E_ACCESS_DENIED);
  ASSERT_EQ(fn(h_, VDI_MODE_GET, core), VTSIM_S_OK);
  EXPECT_EQ(core[12], 0);
}

// Two codes are kept apart: a record the profile lacks is not supported, while a missing entry of
// a record it has is not found.
TEST_F(Vdi, RecordsAndEntriesTheProfileLacks) {
  uint8_t record[64] = {20};
  EXPECT_EQ(Record("VTSP_VDI_SecuritySetting")(h_, VDI_MODE_GET, record), VTSIM_E_NOT_SUPPORTED);
  EXPECT_EQ(Record("VTSP_VDI_SecuritySetting")(h_, VDI_MODE_RESET, nullptr), VTSIM_E_NOT_SUPPORTED);
  auto author = Entry("VTSP_VDI_AuthorIDInfoRecord");
  int32_t r = 0;
  Text(author, 1, &r);  // null in the profile: no such entry
  EXPECT_EQ(r, VTSIM_E_NOT_FOUND);
  Text(author, 3, &r);
  EXPECT_EQ(r, VTSIM_E_NOT_FOUND);
  // The null at entry 1 still takes up a number, so the third text keeps entry 2.
  EXPECT_EQ(Text(author, 2), "THIRD");
}

TEST_F(Vdi, EntryRecordsAreIndependent) {
  auto fn = Entry("VTSP_VDI_FolderProperty");
  uint8_t first[50] = {50}, second[50] = {50};
  ASSERT_EQ(fn(h_, VDI_MODE_GET, 0, first), VTSIM_S_OK);
  ASSERT_EQ(fn(h_, VDI_MODE_GET, 1, second), VTSIM_S_OK);
  EXPECT_EQ(first[8], 7);
  EXPECT_EQ(first[9], 0);
  EXPECT_EQ(second[8], 250) << "\"fill\"";
  second[8] = 1;
  ASSERT_EQ(fn(h_, VDI_MODE_FLUSH, 1, second), VTSIM_S_OK);
  // Entry 0 is read again after the write to entry 1; shared storage would turn its 7 into 1.
  ASSERT_EQ(fn(h_, VDI_MODE_GET, 0, first), VTSIM_S_OK);
  EXPECT_EQ(first[8], 7);
  ASSERT_EQ(fn(h_, VDI_MODE_RESET, 1, nullptr), VTSIM_S_OK);
  ASSERT_EQ(fn(h_, VDI_MODE_GET, 1, second), VTSIM_S_OK);
  EXPECT_EQ(second[8], 250);
}

// Scenes are numbered from 1 (the list's first element is scene 1), and an entry
// record's header is its dwSize alone: a write keeps every byte from offset 4 on.
TEST_F(Vdi, SceneEntriesStartAtOneAndEntryRecordsHaveAFourByteHeader) {
  Json profile = SmallRecorder("SCENES");
  profile["state"]["vdi"]["records"]["PlaybackSceneSettingRecord"] = Json::parse(R"({"entries": [
      {"fields": {"PlaybackSceneNo": 1, "PlayMode": 4}}, {"fields": {"PlaybackSceneNo": 2, "PlaySpeedMode": 2}}]})");
  WriteText(dir_ / "scenes.json", profile.dump());
  const uint32_t h = Attach(dir_ / "scenes.json");
  auto scene = ProcAs<VTSP_PFN_VDI_ENTRY8>(module_, "VTSP_VDI_PlaybackSceneSettingRecord");
  ASSERT_NE(scene, nullptr);
  uint8_t r[21] = {21};
  EXPECT_EQ(scene(h, VDI_MODE_GET, 0, r), VTSIM_E_NOT_FOUND) << "there is no scene 0";
  ASSERT_EQ(scene(h, VDI_MODE_GET, 1, r), VTSIM_S_OK);
  EXPECT_EQ(r[4], 1);
  EXPECT_EQ(r[5] | (r[6] << 8), 4) << "PlayMode, right after the scene number";
  ASSERT_EQ(scene(h, VDI_MODE_GET, 2, r), VTSIM_S_OK);
  EXPECT_EQ(r[4], 2);
  EXPECT_EQ(r[7], 2) << "PlaySpeedMode";
  EXPECT_EQ(scene(h, VDI_MODE_GET, 3, r), VTSIM_E_NOT_FOUND);

  r[5] = 1, r[7] = 0;  // PlayMode and PlaySpeedMode lie within what a whole record's header would be
  ASSERT_EQ(scene(h, VDI_MODE_FLUSH, 2, r), VTSIM_S_OK);
  uint8_t back[21] = {21};
  ASSERT_EQ(scene(h, VDI_MODE_GET, 2, back), VTSIM_S_OK);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 21), std::vector<uint8_t>(r, r + 21));
}

TEST_F(Vdi, TextEntriesTravelAsZeroTerminatedText) {
  auto author = Entry("VTSP_VDI_AuthorIDInfoRecord");
  VTSP_WCHAR text[264];
  std::fill(std::begin(text), std::end(text), u'#');
  ASSERT_EQ(author(h_, VDI_MODE_GET, 0, text), VTSIM_S_OK);
  EXPECT_EQ(Utf8(text), "FIRST");
  // FIRST fills units 0 to 4 and its terminator unit 5, so unit 6 is the first that must stay '#'.
  EXPECT_EQ(text[6], u'#') << "nothing after the terminator";

  ASSERT_EQ(author(h_, VDI_MODE_SET, 2, T("STAGED").data()), VTSIM_S_OK);
  EXPECT_EQ(Text(author, 2), "THIRD");
  ASSERT_EQ(api_.VDI_VeltraDeviceInfo(h_, VDI_MODE_FLUSH), VTSIM_S_OK);
  EXPECT_EQ(Text(author, 2), "STAGED");

  // Named and writable, because the flush reads the stored text back into it: five letters and the
  // terminator, six units.
  auto written = T("NEWER");
  ASSERT_EQ(author(h_, VDI_MODE_FLUSH, 2, written.data()), VTSIM_S_OK);
  EXPECT_EQ(Utf8(written.data()), "NEWER");
  EXPECT_EQ(Text(author, 2), "NEWER");

  std::vector<VTSP_WCHAR> unterminated(600, u'A');  // no terminator within 264 units
  EXPECT_EQ(author(h_, VDI_MODE_FLUSH, 2, unterminated.data()), VTSIM_E_INVALIDARG);
  EXPECT_EQ(Text(author, 2), "NEWER");
}

// The job-database worktype ID travels in WorkTypeIDSize + 3 units; the bundled
// recorder says 16.
TEST_F(Vdi, WorktypeIdOfTheJobDatabaseFollowsItsRecord) {
  Stop();
  Configure(RecorderProfile());
  Start();
  const uint32_t h = HandleOf("DR7501042");
  auto fn = Record("VTSP_VDI_JobDatabaseWorkTypeID");
  std::vector<VTSP_WCHAR> buffer(16 + 3, u'#');
  ASSERT_EQ(fn(h, VDI_MODE_GET, buffer.data()), VTSIM_S_OK);
  EXPECT_EQ(Utf8(buffer.data()), "LETTER");
  EXPECT_EQ(fn(h, VDI_MODE_FLUSH, T("ABCDEFGHIJKLMNOPQ").data()), VTSIM_E_INVALIDARG);
  ASSERT_EQ(fn(h, VDI_MODE_FLUSH, T("ABCDEFGHIJKLMNOP").data()), VTSIM_S_OK);
  std::fill(buffer.begin(), buffer.end(), u'#');
  ASSERT_EQ(fn(h, VDI_MODE_GET, buffer.data()), VTSIM_S_OK);
  EXPECT_EQ(Utf8(buffer.data()), "ABCDEFGHIJKLMNOP");
  // The terminator sits at unit 16, and unit 18 is the last of the 19, left untouched.
  EXPECT_EQ(buffer[18], u'#');
}

}  // namespace
}  // namespace simtest
