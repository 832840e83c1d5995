// The recorder-configuration object as a client sees it: root -> device ->
// QueryFunctionInterface(IVTSPDVRConfiguration) against the scripted test plug-in.
#include <gmock/gmock.h>

#include <cstring>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "tests/support/client_fixture.h"

namespace {

using ::testing::ElementsAre;
using vtsp::vdi::kRecordCoreInfo;
using vttest::Bstr;
using vttest::Call;
using vttest::com_ptr;
using vttest::Hex;
using vttest::kAnyHandle;
using vttest::kPluginFailure;
using vttest::Record;

// Drives the recorder-configuration object through its COM interfaces and checks each call from
// three sides: the HRESULT, what the scripted plug-in recorded, and the trace lines logged. A test
// scripts the plug-in, calls Connect to bind m_config, then calls properties on it; records that
// decide limits or the hub are scripted before Connect. Valid input has to reach the right export
// with the right arguments, while refused input has to leave the call count as it was. The last
// tests cover binding, the hub object reached through the configuration object, and their shared
// lifetime.
constexpr const char* kNoHub = "CVTSPDVRConfiguration::QueryVeltraDeviceInfo() : E_NOINTERFACE";

class DvrConfigurationTest : public vttest::RecorderClientTest {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so it is tested here before
  // a recorder is added. Connect is left to the tests, which may have to script the plug-in first.
  void SetUp() override {
    RecorderClientTest::SetUp();
    if (HasFatalFailure()) return;
    AddRecorder();
  }

  // Gives a copy of the latest recorded call of the export. If there was none, the expectation
  // fails without ending the test and the caller gets a zeroed Call, so its further checks still
  // run on defined values.
  Call Last(const char* exportName) {
    Call c{};
    EXPECT_TRUE(Plugin().LastCall(exportName, &c)) << exportName;
    return c;
  }
  uint32_t Calls(const char* exportName) { return Plugin().CallCount(exportName); }
  // Copies the recorded text up to its terminating zero, so it shows the text itself and not the
  // length that was passed; tests check the length argument separately.
  static std::u16string TextOf(const Call& c, int slot = 0) {
    std::u16string s;
    for (int i = 0; c.text[slot][i] != 0; ++i) s += static_cast<char16_t>(c.text[slot][i]);
    return s;
  }
};

// ---- user ID -------------------------------------------------------------------------

struct UserIdCase {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores
  // and must be unique in the suite.
  const char* name;
  LCID locale;  // thread locale of the calling thread
  std::u16string text;
  HRESULT expected;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class UserIdLimitTest : public DvrConfigurationTest, public ::testing::WithParamInterface<UserIdCase> {};

// The limit is 16 bytes of the calling thread's ANSI code page: a double-byte
// character (code page 932 under locale 0x411) counts twice.
TEST_P(UserIdLimitTest, CountsAnsiBytesOfTheThreadCodePage) {
  const UserIdCase& c = GetParam();
  Connect();
  const LCID before = GetThreadLocale();
  // If this fails the locale is unchanged, so leaving the test here needs no restore.
  ASSERT_TRUE(SetThreadLocale(c.locale));
  const HRESULT hr = m_config->put_UserID(Bstr(c.text).get());
  // The locale belongs to the thread and would leak into later tests, so it is put back before the
  // result is examined.
  SetThreadLocale(before);

  EXPECT_EQ(hr, c.expected);
  if (c.expected == S_OK) {
    const Call call = Last("VTSP_DVR_SetUserID");
    EXPECT_EQ(TextOf(call), c.text);
    // The limit counts bytes but the plug-in is given characters: eight kana use up all 16 bytes,
    // yet this argument is 8.
    EXPECT_EQ(call.args[1], c.text.size());  // the length in characters
    EXPECT_EQ(LogCount("CVTSPDVRConfiguration::put_UserID() : E_INVALIDARG"), 0);
  } else {
    // The length test comes before the plug-in call, so a refused ID leaves no trace in the
    // plug-in.
    EXPECT_EQ(Calls("VTSP_DVR_SetUserID"), 0u);
    EXPECT_EQ(LogCount("CVTSPDVRConfiguration::put_UserID() : E_INVALIDARG"), 1);
  }
}

// The cases sit on both sides of the limit. Fifteen ASCII letters and one kana are only 16
// characters but 15 + 2 = 17 bytes, so they are refused; sixteen ASCII letters pass under 0x411
// too, which shows that the characters count and not the locale alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserIdLimitTest,
    ::testing::Values(UserIdCase{"Ascii16", LOCALE_SYSTEM_DEFAULT, u"ABCDEFGHIJKLMNOP", S_OK},
                      UserIdCase{"Ascii17", LOCALE_SYSTEM_DEFAULT, u"ABCDEFGHIJKLMNOPQ", E_INVALIDARG},
                      UserIdCase{"Empty", LOCALE_SYSTEM_DEFAULT, u"", S_OK},
                      UserIdCase{"EightKanaAre16Bytes", 0x411, u"あいうえおかきく", S_OK},
                      UserIdCase{"NineKanaAre18Bytes", 0x411, u"あいうえおかきくけ", E_INVALIDARG},
                      UserIdCase{"FifteenAsciiAndOneKanaAre17Bytes", 0x411, u"ABCDEFGHIJKLMNOあ", E_INVALIDARG},
                      UserIdCase{"Ascii16UnderLocale411", 0x411, u"ABCDEFGHIJKLMNOP", S_OK}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DvrConfigurationTest, PutUserIdPassesThePluginFailureOnWithItsLine) {
  Connect();
  Plugin().SetResult("VTSP_DVR_SetUserID", kPluginFailure);
  // Six ASCII characters are well within the limit, so the error can only come from the plug-in.
  EXPECT_EQ(m_config->put_UserID(Bstr(u"AUTHOR").get()), kPluginFailure);
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::put_UserID() m_pServiceProvider->DVR_SetUserID() : failed " +
                     Hex(kPluginFailure)),
            1);
}

// get_UserID and get_SerialID: trailing blanks go, inner and leading blanks stay;
// a failing plug-in gives S_FALSE and a null BSTR.
struct TextGetter {
  const char* exportName;
  // A pointer to member lets one loop run the same checks on both getters.
  HRESULT (IVTSPDVRConfiguration::*get)(BSTR*);
  const char* failureLine;
};

TEST_F(DvrConfigurationTest, TextGettersTrimTrailingBlanksAndReportFailureAsSFalse) {
  const TextGetter getters[] = {
      {"VTSP_DVR_GetUserID", &IVTSPDVRConfiguration::get_UserID, "CVTSPDVRConfiguration::get_UserID() : S_FALSE"},
      {"VTSP_DVR_GetSerialID", &IVTSPDVRConfiguration::get_SerialID, "CVTSPDVRConfiguration::get_SerialID() : S_FALSE"},
  };
  Connect();
  // The pointers in the table belong to IVTSPDVRConfiguration, so they are applied to a plain
  // pointer of that interface.
  IVTSPDVRConfiguration* config = m_config.get();
  for (const auto& g : getters) {
    SCOPED_TRACE(g.exportName);
    // One leading, two inner and two trailing blanks: only the last two may go, leaving six of the
    // eight characters.
    Plugin().SetText(g.exportName, kAnyHandle, 0, u" AB  C  ");
    Bstr value;
    EXPECT_EQ((config->*g.get)(value.put()), S_OK);
    EXPECT_EQ(value.text(), u" AB  C");
    EXPECT_EQ(Last(g.exportName).args[1], 255u);  // capacity

    // A text of blanks alone is trimmed to nothing but is still a success, S_OK, unlike the
    // plug-in failure below.
    Plugin().SetText(g.exportName, kAnyHandle, 0, u"   ");
    EXPECT_EQ((config->*g.get)(value.put()), S_OK);
    EXPECT_EQ(value.text(), u"");

    Plugin().SetResult(g.exportName, kPluginFailure);
    // S_FALSE passes the SUCCEEDED macro, so a client has to compare with S_OK before it uses the
    // string.
    EXPECT_EQ((config->*g.get)(value.put()), S_FALSE);
    EXPECT_EQ(value.get(), nullptr);
    EXPECT_EQ(LogCount(g.failureLine), 1);
  }
}

// ---- folder limits -----------------------------------------------------------------------

struct FolderCase {
  const char* name;
  // When false, the core record export fails and the version and folder fields of the case are not
  // used.
  bool coreReadable;
  uint32_t version;
  // Only the low byte counts: 0x0103 gives 3 folders.
  uint32_t voiceFolders;  // NumOfMaxVoiceFolder (u16)
  // Added to the voice folders at version 311 but not at 310. Here too the low byte decides, so
  // 0x0100 adds nothing.
  uint32_t fmFolders;     // NumOfMaxFmFolder (u16)
  // Matters when the general record cannot be read: 0 at version 310 gives a name limit of 62
  // bytes, 250 at version 311 gives 12.
  uint32_t folderInfoFile;
  // With a core record, a readable general record gives 16 bytes in the cases below. Without a
  // core record the limit is 8 even though this is true.
  bool generalReadable;
  unsigned folderCount;  // highest folder number accepted
  unsigned nameLimit;    // longest name accepted, in bytes
};

class FolderLimitTest : public DvrConfigurationTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderLimitTest, DerivedFromCoreAndGeneralRecords) {
  const FolderCase& c = GetParam();
  if (c.coreReadable) {
    // Has to be in place before Connect, as does the failure in the other branch, so that the
    // object is bound with these records.
    SetRecord("VTSP_VDI_RecordCoreInfo", Record(kRecordCoreInfo)
                                             .Set("dwVersion", c.version)
                                             .Set("NumOfMaxVoiceFolder", c.voiceFolders)
                                             .Set("NumOfMaxFmFolder", c.fmFolders)
                                             .Set("SupportFolderInfoFile", c.folderInfoFile));
  } else {
    Plugin().SetResult("VTSP_VDI_RecordCoreInfo", kPluginFailure);
  }
  if (!c.generalReadable) Plugin().SetResult("VTSP_VDI_BasicGeneralSetting", kPluginFailure);
  Connect();

  const BYTE last = static_cast<BYTE>(c.folderCount);
  // The letter F is one byte in an ANSI code page, so here the number of characters equals the
  // number of bytes.
  const std::u16string longest(c.nameLimit, u'F');
  const std::u16string tooLong(c.nameLimit + 1, u'F');
  EXPECT_EQ(m_config->put_FolderName(last, Bstr(longest).get()), S_OK);
  // Folder 0 is accepted as well as the highest number, so the valid range is 0 to folderCount
  // inclusive.
  EXPECT_EQ(m_config->put_FolderName(0, Bstr(u"A").get()), S_OK);
  EXPECT_EQ(m_config->put_FolderNameEx(2, last, Bstr(longest).get()), S_OK);
  // Both forms of the put end in the same export, hence three calls from two methods.
  EXPECT_EQ(Calls("VTSP_DVR_SetFolderName"), 3u);
  EXPECT_EQ(m_config->put_FolderName(last, Bstr(tooLong).get()), E_INVALIDARG);
  EXPECT_EQ(m_config->put_FolderNameEx(0, last, Bstr(tooLong).get()), E_INVALIDARG);
  // The largest count in the cases is 20, so adding one does not wrap the byte back to folder 0.
  EXPECT_EQ(m_config->put_FolderName(static_cast<BYTE>(last + 1), Bstr(u"A").get()), E_INVALIDARG);
  EXPECT_EQ(Calls("VTSP_DVR_SetFolderName"), 3u);
  // Two names that are too long and one folder number that is too high. The Ex form logs under the
  // name put_FolderName, so all three count here.
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::put_FolderName() : E_INVALIDARG"), 3);

  // The getters test the folder number only, and trace nothing when it is out of range.
  Bstr name;
  EXPECT_EQ(m_config->get_FolderName(last, name.put()), S_OK);
  const size_t lines = LogSize();
  EXPECT_EQ(m_config->get_FolderNameEx(1, static_cast<BYTE>(last + 1), name.put()), E_INVALIDARG);
  EXPECT_EQ(name.get(), nullptr);
  EXPECT_EQ(m_config->get_FolderName(static_cast<BYTE>(last + 1), name.put()), E_INVALIDARG);
  EXPECT_EQ(LogSize(), lines);
  // Only the one get with a valid number reached the plug-in; the two refused ones stopped before
  // it.
  EXPECT_EQ(Calls("VTSP_DVR_GetFolderName"), 1u);
}

// Each case isolates one rule. FolderSumIsEightBit adds 250 + 10 = 260, which is 0x104, and keeps
// the low byte, 4. The cases at versions 309, 310 and 311 mark where the 62-byte limit and the
// adding of fm folders begin.
INSTANTIATE_TEST_SUITE_P(Cases, FolderLimitTest,
                         ::testing::Values(
                             // name, core, version, voice, fm, info file, general, count, limit
                             FolderCase{"Version300GeneralReadable", true, 300, 4, 2, 0, true, 4, 16},
                             FolderCase{"Version311AddsFmFolders", true, 311, 4, 2, 0, true, 6, 16},
                             FolderCase{"Version310DoesNotAddFmFolders", true, 310, 4, 2, 0, true, 4, 16},
                             FolderCase{"FmFolderWordNonZeroLowByteZero", true, 311, 4, 0x0100, 0, true, 4, 16},
                             FolderCase{"FolderSumIsEightBit", true, 311, 250, 10, 0, true, 4, 16},
                             FolderCase{"VoiceFolderLowByteOnly", true, 300, 0x0103, 0, 0, true, 3, 16},
                             FolderCase{"FolderInfoFileGives62", true, 310, 4, 0, 0, false, 4, 62},
                             FolderCase{"FolderInfoFileNotSupportedGives12", true, 311, 4, 0, 250, false, 4, 12},
                             FolderCase{"BeforeVersion310Gives12", true, 309, 4, 0, 0, false, 4, 12},
                             FolderCase{"NoCoreRecordGives8And20Folders", false, 0, 0, 0, 0, true, 20, 8}),
                         [](const auto& param) { return std::string(param.param.name); });

// The name limit counts ANSI bytes of the calling thread's code page.
TEST_F(DvrConfigurationTest, FolderNameLimitCountsDoubleByteCharactersTwice) {
  SetRecord("VTSP_VDI_RecordCoreInfo", Record(kRecordCoreInfo).Set("dwVersion", 300).Set("NumOfMaxVoiceFolder", 5));
  Connect();  // basic general record readable: 16 bytes
  const LCID before = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(0x411));
  EXPECT_EQ(m_config->put_FolderName(1, Bstr(u"会議録音会議録音").get()), S_OK);
  // The eight kanji already take 16 bytes, so a single ASCII letter makes 17 and is refused.
  EXPECT_EQ(m_config->put_FolderName(1, Bstr(u"会議録音会議録音A").get()), E_INVALIDARG);
  SetThreadLocale(before);
  // The refused name was not passed on, so the last recorded call is still the accepted one.
  EXPECT_EQ(TextOf(Last("VTSP_DVR_SetFolderName")), u"会議録音会議録音");
}

TEST_F(DvrConfigurationTest, FolderNamesReachThePluginWithVolumeFolderAndLength) {
  SetRecord("VTSP_VDI_RecordCoreInfo", Record(kRecordCoreInfo).Set("dwVersion", 300).Set("NumOfMaxVoiceFolder", 5));
  Connect();

  EXPECT_EQ(m_config->put_FolderNameEx(9, 3, Bstr(u"Calls").get()), S_OK);
  Call c = Last("VTSP_DVR_SetFolderName");
  EXPECT_EQ(c.args[0], 9u);  // volume, passed on without a range test
  EXPECT_EQ(c.args[1], 3u);  // folder
  EXPECT_EQ(TextOf(c), u"Calls");
  EXPECT_EQ(c.args[3], 5u);  // length in characters
  EXPECT_EQ(m_config->put_FolderName(3, Bstr(u"Notes").get()), S_OK);
  // The form without a volume argument passes volume 0.
  EXPECT_EQ(Last("VTSP_DVR_SetFolderName").args[0], 0u);

  // The puts above left "Notes" for the recorder's getter: the test's text replaces it.
  Plugin().SetText("VTSP_DVR_GetFolderName", vttest::kRecorderHandle, 3, u"Meetings  ");
  Bstr name;
  EXPECT_EQ(m_config->get_FolderNameEx(4, 3, name.put()), S_OK);
  EXPECT_EQ(name.text(), u"Meetings");
  c = Last("VTSP_DVR_GetFolderName");
  EXPECT_EQ(c.args[0], 4u);
  EXPECT_EQ(c.args[1], 3u);
  // The capacity offered to the plug-in is 255, far above the limits that the puts apply to names.
  EXPECT_EQ(c.args[3], 255u);
  EXPECT_EQ(m_config->get_FolderName(3, name.put()), S_OK);
  EXPECT_EQ(Last("VTSP_DVR_GetFolderName").args[0], 0u);

  Plugin().SetResult("VTSP_DVR_GetFolderName", kPluginFailure);
  EXPECT_EQ(m_config->get_FolderName(3, name.put()), S_FALSE);
  EXPECT_EQ(name.get(), nullptr);
  // Both getters turn the plug-in's error into S_FALSE and log under the same name,
  // get_FolderName, which is why two lines are expected.
  EXPECT_EQ(m_config->get_FolderNameEx(1, 3, name.put()), S_FALSE);
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::get_FolderName() m_pServiceProvider->DVR_GetFolderName() : failed " +
                     Hex(kPluginFailure)),
            2);

  Plugin().SetResult("VTSP_DVR_SetFolderName", kPluginFailure);
  // Unlike the getters, the put hands the plug-in's own error code to the client.
  EXPECT_EQ(m_config->put_FolderNameEx(1, 3, Bstr(u"X").get()), kPluginFailure);
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::put_FolderName() m_pServiceProvider->DVR_SetFolderName() : failed " +
                     Hex(kPluginFailure)),
            1);
}

// ---- numbers ---------------------------------------------------------------------------------

struct NumberCase {
  // Wide enough for job numbers; the contrast test narrows it to a byte.
  ULONG value;
  HRESULT expected;
};

// Accepts 1 to 99999999, at most eight decimal digits. The cases take both ends, their outer
// neighbours and the largest ULONG.
TEST_F(DvrConfigurationTest, JobNumberRange) {
  Connect();
  const NumberCase cases[] = {
      {0, E_INVALIDARG}, {1, S_OK}, {99999999, S_OK}, {100000000, E_INVALIDARG}, {0xFFFFFFFF, E_INVALIDARG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The plug-in's count runs on through the loop, so a refusal is shown by comparing with the
    // count just before the put.
    const uint32_t before = Calls("VTSP_DVR_SetJobNumber");
    EXPECT_EQ(m_config->put_JobNumber(c.value), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(Last("VTSP_DVR_SetJobNumber").args[0], c.value);
      ULONG read = 0;
      EXPECT_EQ(m_config->get_JobNumber(&read), S_OK);
      EXPECT_EQ(read, c.value);
    } else {
      EXPECT_EQ(Calls("VTSP_DVR_SetJobNumber"), before);
    }
  }
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::put_JobNumber() : E_INVALIDARG"), 3);

  // The plug-in's failure: the put passes it on without a line, the get reports S_FALSE.
  const size_t lines = LogSize();
  Plugin().SetResult("VTSP_DVR_SetJobNumber", kPluginFailure);
  // 5 is in range, so the error is the plug-in's. The put adds no trace line here, unlike
  // put_UserID and put_FolderName.
  EXPECT_EQ(m_config->put_JobNumber(5), kPluginFailure);
  EXPECT_EQ(LogSize(), lines);
  Plugin().SetResult("VTSP_DVR_GetJobNumber", kPluginFailure);
  ULONG read = 0;
  EXPECT_EQ(m_config->get_JobNumber(&read), S_FALSE);
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::get_JobNumber() : S_FALSE"), 1);
}

// Read as a signed byte, 251 is -5 and 255 is -1, which pass; 250 is -6 and 128 is -128, which
// fail along with 6 and 127. An unsigned comparison would refuse the valid negative offsets.
TEST_F(DvrConfigurationTest, ContrastOffsetIsASignedByteFromMinusFiveToFive) {
  Connect();
  const NumberCase cases[] = {{5, S_OK},         {251, S_OK},         {0, S_OK},           {255, S_OK},
                              {6, E_INVALIDARG}, {250, E_INVALIDARG}, {128, E_INVALIDARG}, {127, E_INVALIDARG}};
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const uint32_t before = Calls("VTSP_DVR_SetContrastOffset");
    EXPECT_EQ(m_config->put_ContrastOffset(static_cast<BYTE>(c.value)), c.expected);
    if (c.expected == S_OK) {
      // The sign is not extended on the way: -5 arrives as 251, not as 0xFFFFFFFB.
      EXPECT_EQ(Last("VTSP_DVR_SetContrastOffset").args[0], c.value);  // the byte unchanged
    } else {
      EXPECT_EQ(Calls("VTSP_DVR_SetContrastOffset"), before);
      ++refused;
    }
  }
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::put_ContrastOffset() : E_INVALIDARG"), refused);
}

// The plug-in writes a 32-bit value; the property is one byte, and the bytes after
// it are not the property's.
TEST_F(DvrConfigurationTest, GetContrastOffsetWritesOneByte) {
  Plugin().SetValue("VTSP_DVR_GetContrastOffset", kAnyHandle, 0, 0, 0xFB);
  Connect();
  // The three 0xAA bytes are guards. Letting the plug-in write its 32-bit 0x000000FB straight to
  // this address would turn them into zeros.
  BYTE out[4] = {0, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(m_config->get_ContrastOffset(&out[0]), S_OK);
  EXPECT_THAT(out, ElementsAre(0xFB, 0xAA, 0xAA, 0xAA));

  Plugin().SetResult("VTSP_DVR_GetContrastOffset", kPluginFailure);
  EXPECT_EQ(m_config->get_ContrastOffset(&out[0]), S_FALSE);
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::get_ContrastOffset() : S_FALSE"), 1);
}

TEST_F(DvrConfigurationTest, DownloadProgressRange) {
  Connect();
  // Zero is a valid progress, unlike a job number of zero; both ends of 0 to 100 are accepted.
  EXPECT_EQ(m_config->put_DownloadProgress(0), S_OK);
  EXPECT_EQ(m_config->put_DownloadProgress(100), S_OK);
  EXPECT_EQ(Last("VTSP_DVR_SetDownloadProgress").args[0], 100u);
  EXPECT_EQ(m_config->put_DownloadProgress(101), E_INVALIDARG);
  EXPECT_EQ(Calls("VTSP_DVR_SetDownloadProgress"), 2u);
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::put_DownloadProgress() : E_INVALIDARG"), 1);
}

// ---- clock -----------------------------------------------------------------------------------

// The DATE reaches the plug-in unchanged; a recorder clock with year byte 0 is the
// year 2000 and comes back as year byte 0, and so does a date before 2000.
TEST_F(DvrConfigurationTest, DateAndTimeReachesThePluginUnchanged) {
  Connect();
  // The first byte is the year, and 0 there has to come out as 2000.
  const BYTE clock2000[6] = {0, 1, 2, 3, 4, 5};
  DATE date = 0;
  ASSERT_EQ(VtClockToDate(VtClockBytes(clock2000), &date), S_OK);
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(date, &st));
  EXPECT_EQ(st.wYear, 2000);

  // The year 2000 has 366 days, so going back that many from a date in it lands in 1999. 45000.75
  // is a later date with a time of day, since the fraction .75 stands for 18:00.
  const DATE dates[] = {date, date - 366.0 /* 1999 */, 45000.75};
  for (DATE d : dates) {
    EXPECT_EQ(m_config->put_DateAndTime(d), S_OK);
    const Call c = Last("VTSP_DVR_SetDateAndTime");
    ASSERT_TRUE(c.hasReal);
    // Comparing the bytes shows even a change in the last bit, as a conversion to clock fields and
    // back could cause.
    EXPECT_EQ(std::memcmp(&c.real, &d, sizeof d), 0);
  }
  // What the recorder stores of the first two: year byte 0.
  for (DATE d : {dates[0], dates[1]}) {
    // Starts at 0xFF so that a 0 afterwards proves the year byte was written.
    BYTE stored[6] = {0xFF, 0, 0, 0, 0, 0};
    ASSERT_EQ(VtDateToClock(d, VtClockField(stored)), S_OK);
    EXPECT_EQ(stored[0], 0);
  }

  Plugin().SetResult("VTSP_DVR_SetDateAndTime", kPluginFailure);
  EXPECT_EQ(m_config->put_DateAndTime(date), kPluginFailure);
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::put_DateAndTime() m_pServiceProvider->DVR_SetDateAndTime() : failed " +
                     Hex(kPluginFailure)),
            1);
}

// ---- binding and the hub -------------------------------------------------------------------------

TEST_F(DvrConfigurationTest, SecondDeviceInitializeIsRefused) {
  Connect();
  ULONG* context = nullptr;
  ASSERT_EQ(m_config->GetServiceProviderCtrl(&context), S_OK);
  ULONG* deviceContext = nullptr;
  ASSERT_EQ(m_device->GetServiceProviderCtrl(&deviceContext), S_OK);
  // Needed because two null contexts would also pass the comparison that follows.
  EXPECT_NE(context, nullptr);
  EXPECT_EQ(context, deviceContext);
  // Connect has already bound the object, so even its own valid context is answered with S_FALSE.
  EXPECT_EQ(m_config->DeviceInitialize(context), S_FALSE);
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::DeviceInitialize() : S_FALSE"), 1);
}

// An object created by a client and never bound: plug-in calls answer as for a
// missing plug-in, there is no hub, and only a live device context binds it.
TEST_F(DvrConfigurationTest, UnboundObject) {
  // The loose object does not need the connection at first, but the live device made here supplies
  // the context that binds it at the end.
  Connect();
  com_ptr<IVTSPDVRConfiguration4> loose;
  ASSERT_EQ(CoCreateInstance(CLSID_VTSPDVRConfiguration, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPDVRConfiguration4,
                             loose.put_void()),
            S_OK);
  // The dummy address proves that the call itself writes the null. An unbound object answers S_OK
  // with a null context, not an error.
  ULONG* context = reinterpret_cast<ULONG*>(0x1234);
  EXPECT_EQ(loose->GetServiceProviderCtrl(&context), S_OK);
  EXPECT_EQ(context, nullptr);
  Bstr text;
  // The getter and the put differ as they do for a plug-in failure: S_FALSE from one, the error
  // code from the other.
  EXPECT_EQ(loose->get_UserID(text.put()), S_FALSE);
  EXPECT_EQ(loose->put_JobNumber(5), E_UNSUPPORTED_FUNCTION);
  com_ptr<IVTSPVeltraDeviceInfo> hub;
  EXPECT_EQ(loose->QueryVeltraDeviceInfo(hub.put()), E_NOINTERFACE);

  ULONG bogus[16] = {};
  // Neither zeroed memory nor a null pointer is taken as a context. A refused attempt leaves the
  // object unbound, so the valid context below can still bind it.
  EXPECT_EQ(loose->DeviceInitialize(bogus), E_INVALIDARG);
  EXPECT_EQ(loose->DeviceInitialize(nullptr), E_INVALIDARG);
  EXPECT_EQ(loose->GetServiceProviderCtrl(&context), S_OK);
  EXPECT_EQ(context, nullptr);

  // The device's own context binds it.
  ULONG* deviceContext = nullptr;
  ASSERT_EQ(m_device->GetServiceProviderCtrl(&deviceContext), S_OK);
  EXPECT_EQ(loose->DeviceInitialize(deviceContext), S_OK);
  Plugin().SetText("VTSP_DVR_GetUserID", kAnyHandle, 0, u"BOUND");
  EXPECT_EQ(loose->get_UserID(text.put()), S_OK);
  EXPECT_EQ(text.text(), u"BOUND");
}

// Without a core record there is no hub: the queries answer E_NOINTERFACE and the
// direct properties keep working.
TEST_F(DvrConfigurationTest, WithoutHubTheQueriesFail) {
  Plugin().SetResult("VTSP_VDI_RecordCoreInfo", kPluginFailure);
  Connect();
  // The hub is created while the object is being bound. Its failure is logged once but does not
  // undo the binding, as the put at the end shows.
  EXPECT_EQ(LogCount("CVTSPDVRConfiguration::DeviceInitialize() CoCreateInstance() : failed " + Hex(E_NOINTERFACE)), 1);

  IVTSPVeltraDeviceInfo* hub = reinterpret_cast<IVTSPVeltraDeviceInfo*>(0x1234);
  EXPECT_EQ(m_config->QueryVeltraDeviceInfo(&hub), E_NOINTERFACE);
  EXPECT_EQ(hub, nullptr);
  void* hub2 = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(m_config->QueryVeltraDeviceInfoEx(IID_IVTSPVeltraDeviceInfo2, &hub2), E_NOINTERFACE);
  EXPECT_EQ(hub2, nullptr);
  // One line from each query; the Ex form logs under the name without Ex.
  EXPECT_EQ(LogCount(kNoHub), 2);

  EXPECT_EQ(m_config->put_JobNumber(12), S_OK);
}

// With the hub: both queries give it (IVTSPVeltraDeviceInfo2 through the Ex), an
// interface of a VDI object does not come from here, nor does the hub from the
// configuration object's own QueryInterface.
TEST_F(DvrConfigurationTest, QueriesForTheHub) {
  Connect();
  com_ptr<IVTSPVeltraDeviceInfo> hub;
  m_config->QueryVeltraDeviceInfo(hub.put());
  VT_REQUIRE_HUB(hub);

  com_ptr<IVTSPVeltraDeviceInfo2> hub2;
  EXPECT_EQ(m_config->QueryVeltraDeviceInfoEx(IID_IVTSPVeltraDeviceInfo2, hub2.put_void()), S_OK);
  // The cast brings both pointers to the same interface type, so equal addresses mean the same hub
  // object.
  EXPECT_EQ(static_cast<IVTSPVeltraDeviceInfo*>(hub2.get()), hub.get());

  const size_t lines = LogSize();
  void* object = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(m_config->QueryVeltraDeviceInfoEx(IID_IVTSPRecorderCoreInfo, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // The hub logs its refusal first and the configuration object then logs the result it got back.
  // 0x80004002 is E_NOINTERFACE.
  EXPECT_THAT(MessagesSince(lines),
              ElementsAre("CVTSPVeltraDeviceInfo::InternalQueryInterface : InternalQueryInterface Error 0x80004002",
                          "CVTSPDVRConfiguration::QueryVeltraDeviceInfo() m_pIVTSPVetlraDeviceInfo->QueryInterface() : "
                          "failed 0x80004002"));

  com_ptr<IVTSPVeltraDeviceInfo> viaQuery;
  EXPECT_EQ(m_config->QueryInterface(IID_IVTSPVeltraDeviceInfo, viaQuery.put_void()), E_NOINTERFACE);

  // One identity and one reference count for the configuration object and its hub.
  com_ptr<IUnknown> a, b;
  // COM requires an object to return the same IUnknown pointer each time, so equal pointers here
  // mean one identity.
  ASSERT_EQ(m_config->QueryInterface(IID_IUnknown, a.put_void()), S_OK);
  ASSERT_EQ(hub->QueryInterface(IID_IUnknown, b.put_void()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  const ULONG count = m_config->AddRef();
  // Each AddRef returns the new count. Getting count + 1 from the hub shows that both interfaces
  // raise the same counter; the two Releases then restore it.
  EXPECT_EQ(hub->AddRef(), count + 1);
  hub->Release();
  m_config->Release();
}

// The hub keeps the configuration object alive, and outlives the root without
// reaching the plug-in that the root has shut down.
TEST_F(DvrConfigurationTest, HubHeldAfterEverythingElseIsReleased) {
  Plugin().SetValue("VTSP_VDI_GetVeltraDeviceInfoVersion", kAnyHandle, 0, 0, 0x310);
  Connect();
  com_ptr<IVTSPVeltraDeviceInfo> hub;
  m_config->QueryVeltraDeviceInfo(hub.put());
  VT_REQUIRE_HUB(hub);
  // Gives up the test's own pointer to the configuration object, yet the hub still has to answer
  // through the plug-in.
  m_config = nullptr;
  ULONG version = 0;
  EXPECT_EQ(hub->get_Version(&version), S_OK);
  EXPECT_EQ(version, 0x310u);

  Disconnect();  // device and root gone: the plug-in is terminated
  // A value the plug-in was not scripted with, so that an S_FALSE which leaves the caller's
  // variable alone can be told from one that writes to it.
  version = 77;
  EXPECT_EQ(hub->get_Version(&version), S_FALSE);
  EXPECT_EQ(version, 77u);
  com_ptr<IVTSPDVRConfiguration> owner;
  // The hub still leads back to its configuration object after the root is gone. That object now
  // answers a put as an unbound one does.
  EXPECT_EQ(hub->QueryInterface(IID_IVTSPDVRConfiguration, owner.put_void()), S_OK);
  EXPECT_EQ(owner->put_JobNumber(3), E_UNSUPPORTED_FUNCTION);
}

}  // namespace
