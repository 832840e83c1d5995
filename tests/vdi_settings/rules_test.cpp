// The rules of the setting classes that are more than a row: the clock, the author
// ID text, the recording format, the beep events, the splash message buffers, the
// display areas and the PIN change.
#include <gmock/gmock.h>

#include <cstring>

#include "foundation/result_codes.h"
#include "platform/holders.h"
#include "settings_fixture.h"

namespace vtsettings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vttest::kRefused;
using vttest::Number;
using vttest::PutNumber;

// The returned holder owns the BSTR. A call such as put_authorId(Text("A").get()) may pass the
// bare pointer because the temporary lives until the full expression ends; a pointer kept beyond
// that statement would dangle.
vt::unique_bstr Text(const char* utf8) { return vt::unique_bstr::copy_of(VtFromUtf8(utf8).c_str()); }
// The length comes from SysStringLen rather than from a terminator, so embedded zeros would
// survive into the result. A null BSTR gives "", so a comparison with "" cannot tell a null string
// from an empty one.
std::string Utf8(BSTR b) { return b ? VtToUtf8(VtString(b, b + SysStringLen(b))) : std::string(); }

// Adds nothing to SettingTest; it names the suite and is the base of the recording format and
// advanced general fixtures below.
class RulesTest : public SettingTest {};

// ---- the clock and the author ID --------------------------------------------------------------

TEST_F(RulesTest, ClockIsStoredAsSixBytesAndReadFromThePendingCopy) {
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  ASSERT_EQ(CreateWith(kBasicGeneral, &core, RecordBytes(vtsp::vdi::kBasicGeneralSetting)), S_OK);
  auto general = As<IVTSPBasicGeneralSetting2>();
  struct Case {
    SYSTEMTIME put;
    uint8_t bytes[6];
    WORD year_back;
  };
  // The stored bytes are year minus 2000, month, day, hour, minute, second: 2012 gives 12 and 2255
  // gives 255, the largest offset. 1999 would be -1; it becomes 0 and so reads back as 2000, while
  // its other five parts are kept. The third SYSTEMTIME member is the day of the week, left 0
  // here.
  const Case cases[] = {
      {{2012, 3, 0, 4, 5, 6, 7, 0}, {12, 3, 4, 5, 6, 7}, 2012},
      {{1999, 12, 0, 31, 23, 59, 58, 0}, {0, 12, 31, 23, 59, 58}, 2000},  // before 2000: stored as 0
      {{2255, 1, 0, 2, 3, 4, 5, 0}, {255, 1, 2, 3, 4, 5}, 2255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put.wYear);
    DATE date = 0;
    // SystemTimeToVariantTime takes a non-const pointer, so the const case is copied first.
    SYSTEMTIME put = c.put;
    ASSERT_TRUE(SystemTimeToVariantTime(&put, &date));
    ASSERT_EQ(general->put_Clock(date), S_OK);
    DATE back = 0;
    ASSERT_EQ(general->get_Clock(&back), S_OK);  // before any Flush
    SYSTEMTIME t{};
    ASSERT_TRUE(VariantTimeToSystemTime(back, &t));
    // Day, hour and minute are not compared here; the byte comparison after Set covers them.
    EXPECT_EQ(t.wYear, c.year_back);
    EXPECT_EQ(t.wMonth, c.put.wMonth);
    EXPECT_EQ(t.wSecond, c.put.wSecond);
    // Set sends the pending copy to the recorder, so the record fetched next holds what the put
    // left there.
    ASSERT_EQ(general->Set(), S_OK);
    const RecordBytes sent = Stored(vtsp::vdi::kBasicGeneralSetting);
    // The view is built with an explicit length of 6, because the bytes have no terminator and may
    // contain a zero, as the 1999 case does in its first byte.
    EXPECT_EQ(sent.BytesOf("Clock"), std::string_view(reinterpret_cast<const char*>(c.bytes), 6));
  }
  // A year the byte cannot hold is refused, not stored as another year.
  SYSTEMTIME late{2300, 1, 0, 1, 0, 0, 0, 0};
  DATE date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&late, &date));
  // 2300 is 300 years past 2000, more than the 255 that one byte holds.
  EXPECT_EQ(general->put_Clock(date), E_INVALIDARG);
  // The count runs over the whole log, so it also shows that the three accepted dates, 1999 among
  // them, left no such line.
  EXPECT_EQ(LogCount("CVTSPBasicGeneralSetting::put_Clock() : E_INVALIDARG"), 1);
}

TEST_F(RulesTest, ClockBytesThatAreNoTimeFailTheGetter) {
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  RecordBytes rec(vtsp::vdi::kBasicGeneralSetting);
  // By the layout above, 250 would pass as a year (2250), but no month, day, hour, minute or
  // second can be 250.
  rec.SetBytes("Clock", std::string(6, static_cast<char>(250)));  // a recorder without a clock
  ASSERT_EQ(CreateWith(kBasicGeneral, &core, rec), S_OK);
  // Starts at 1 so that the final check proves the failing getter wrote 0 to its output rather
  // than leaving it untouched.
  DATE back = 1;
  EXPECT_EQ(As<IVTSPBasicGeneralSetting>()->get_Clock(&back), E_FAIL);
  EXPECT_EQ(back, 0);
}

TEST_F(RulesTest, AuthorIdHoldsSixteenAnsiBytesAndReadsBackTrimmed) {
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  RecordBytes rec(vtsp::vdi::kBasicGeneralSetting);
  // Three letters and three trailing blanks; the getter has to drop the blanks and return "DRX".
  rec.SetBytes("AuthorID", "DRX   ");
  ASSERT_EQ(CreateWith(kBasicGeneral, &core, rec), S_OK);
  auto general = As<IVTSPBasicGeneralSetting2>();
  vt::unique_bstr got;
  ASSERT_EQ(general->get_authorId(got.put()), S_OK);
  EXPECT_EQ(Utf8(got.get()), "DRX");
  // Sixteen characters are the longest text accepted; the next put, with seventeen, must fail and
  // leave this one pending.
  EXPECT_EQ(general->put_authorId(Text("ABCDEFGHIJKLMNOP").get()), S_OK);
  EXPECT_EQ(general->put_authorId(Text("ABCDEFGHIJKLMNOPQ").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPBasicGeneralSetting::put_AuthorID() : E_INVALIDARG"), 1);
  ASSERT_EQ(general->Set(), S_OK);
  // Comparing 17 bytes checks the zero after the sixteenth letter as well, so a full-length ID is
  // still terminated in the record. It also shows that the refused put did not alter the pending
  // text. The explicit length keeps that zero in the expected view.
  EXPECT_EQ(Stored(vtsp::vdi::kBasicGeneralSetting).BytesOf("AuthorID").substr(0, 17),
            std::string_view("ABCDEFGHIJKLMNOP\0", 17));
}

// ---- the recording format ------------------------------------------------------------------------

class RecordingFormatTest : public RulesTest {
 protected:
  // RecMode bits 0, 1, 2: codes 1, 0 and 6 (DSS Pro).
  HRESULT CreateOver(uint32_t recMode, int dssMode /* -1: the dictation record cannot be read */) {
    // The capability must be in the store before CreateWith builds the object, and the same goes
    // for the dictation record and its refusal set below.
    RecordBytes cap(vtsp::vdi::kRecordSupportInfo);
    cap.Set("RecMode", recMode);
    RecordBytes dictation(vtsp::vdi::kDictationSetting);
    if (dssMode >= 0) dictation.Set("DSSModeSetting", static_cast<uint32_t>(dssMode));
    Store(dictation);
    if (dssMode < 0) P().SetResult("VTSP_VDI_DictationSetting", kRefused);
    RecordBytes rec(vtsp::vdi::kBasicRecordingSetting);
    // The object starts with format 1, the code of RecMode bit 0, so a test can tell a changed
    // format from the original one.
    rec.Set("RecordingFormatSetting", 1);
    return CreateWith(kBasicRecording, &cap, rec);
  }
};

TEST_F(RecordingFormatTest, DssProNeedsTheDictationRecordsDssMode) {
  struct Case {
    int dssMode;
    HRESULT expected;
  };
  // Code 6 is refused when the DSS mode reads 0 and accepted when it reads 1. An unreadable
  // dictation record does not block it: the put succeeds as if the mode were on.
  for (const Case c : {Case{0, E_INVALIDARG}, Case{1, S_OK}, Case{-1, S_OK}}) {
    SCOPED_TRACE(c.dssMode);
    Open("vtadcom_test_full");
    // 0x7 sets all three bits, so the capability offers code 6 in each case and the DSS mode alone
    // decides the outcome.
    ASSERT_EQ(CreateOver(0x7, c.dssMode), S_OK);
    EXPECT_EQ(PutNumber(D(), "RecordingFormatSetting", 6), c.expected);
  }
  // only the refusal traced (the log holds every case)
  EXPECT_EQ(LogCount("CVTSPBasicRecordingSetting::put_RecordingFormatSetting() 1 : E_INVALIDARG"), 1);
}

TEST_F(RecordingFormatTest, CodesComeFromTheCapabilityAndNoneMeansEveryPutFails) {
  // 0x3 sets bits 0 and 1, which offer codes 1 and 0. Code 0 is therefore accepted and 4 is not.
  // The DSS mode is 1, so it plays no part in the refusal.
  ASSERT_EQ(CreateOver(0x3, 1), S_OK);
  EXPECT_EQ(PutNumber(D(), "RecordingFormatSetting", 0), S_OK);
  EXPECT_EQ(PutNumber(D(), "RecordingFormatSetting", 4), E_INVALIDARG);
  // 0x80070057 is E_INVALIDARG. The line names the validation routine, which tells this refusal
  // from the "1" (DSS mode) and "2" (no codes at all) lines of the same put.
  EXPECT_EQ(LogCount("CVTSPBasicRecordingSetting::put_RecordingFormatSetting() SetVdiDataWithLimEx() : failed "
                     "0x80070057"),
            1);
  Open("vtadcom_test_full");
  // With no bit set the list of codes is empty, and the put fails before any value is compared
  // with it.
  ASSERT_EQ(CreateOver(0, 1), S_OK);
  EXPECT_EQ(PutNumber(D(), "RecordingFormatSetting", 1), E_INVALIDARG);  // even the pending value
  EXPECT_EQ(LogCount("CVTSPBasicRecordingSetting::put_RecordingFormatSetting() 2 : E_INVALIDARG"), 1);
}

TEST_F(RecordingFormatTest, TheGetterReadsTheRecorderAfresh) {
  ASSERT_EQ(CreateOver(0x3, 1), S_OK);
  // Stored after creation, so the recorder and the object's own copy now differ: the format is 0
  // against 1, and the VCVA mode 1 against 0. Each getter's answer shows which side it reads.
  RecordBytes now(vtsp::vdi::kBasicRecordingSetting);
  now.Set("RecordingFormatSetting", 0).Set("VCVAModeSetting", 1);
  Store(now);
  EXPECT_EQ(Number(D(), "RecordingFormatSetting"), 0u);
  EXPECT_EQ(Number(D(), "VCVAModeSetting"), 0u) << "the other getters show the last read";
  // With the read refused, the getter has to return that error; falling back to the format it read
  // earlier would hide that the recorder did not answer.
  P().SetResult("VTSP_VDI_BasicRecordingSetting", kRefused);
  uint32_t value = 0;
  EXPECT_EQ(vttest::GetNumber(D(), "RecordingFormatSetting", &value), kRefused);
  EXPECT_EQ(LogCount("CVTSPBasicRecordingSetting::get_RecordingFormatSetting() "
                     "m_pServiceProvider->VDI_BasicRecordingSetting() : failed 0x80041234"),
            1);
}

// ---- the advanced general setting ------------------------------------------------------------------

class AdvancedGeneralTest : public RulesTest {
 protected:
  // The default of 0x5 supports beep events 1 and 4 (bits 0 and 2). The capacity goes into
  // SplashMessageSize, which the object reads to size its text buffers.
  HRESULT CreateOver(uint32_t capacity, uint32_t beepEvents = 0x5) {
    RecordBytes core(vtsp::vdi::kRecordCoreInfo);
    core.Set("SupportBeepEvent", beepEvents);
    RecordBytes rec(vtsp::vdi::kAdvancedGeneralSetting);
    rec.Set("SplashMessageSize", capacity);
    return CreateWith(kAdvancedGeneral, &core, rec);
  }
  // The SplashMessage field holds the address of a buffer, not the text. Its first eight bytes are
  // copied out with memcpy, which needs no alignment; the result is compared with zero and never
  // dereferenced.
  static uint64_t AddressIn(const RecordBytes& r) {
    uint64_t a = 0;
    std::memcpy(&a, r.BytesOf("SplashMessage").data(), sizeof a);
    return a;
  }
};

TEST_F(AdvancedGeneralTest, BeepEventsAreBitsOfTheSupportedEvents) {
  ASSERT_EQ(CreateOver(0, 0x5), S_OK);
  // A value is accepted when it has no bit outside the supported 0x5: 1, 4, both together as 5,
  // and 0 for no event. The value 2 is bit 1, which is not in 0x5, so the next put fails.
  for (uint32_t v : {1u, 4u, 5u, 0u}) EXPECT_EQ(PutNumber(D(), "BeepEventTypeSetting", v), S_OK) << v;
  EXPECT_EQ(PutNumber(D(), "BeepEventTypeSetting", 2), E_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(LogCount("CVTSPAdvancedGeneralSetting::put_BeepEventTypeSetting() : E_DEVICE_NOT_SUPPORTED"), 1);
}

TEST_F(AdvancedGeneralTest, SplashMessageFitsTheRecordersCapacity) {
  ASSERT_EQ(CreateOver(20), S_OK);
  auto general = As<IVTSPAdvancedGeneralSetting3>();
  // Two reads: the capacity, then the text into a buffer of capacity + 1 bytes.
  ASSERT_EQ(CallsOf("VTSP_VDI_AdvancedGeneralSetting").size(), 2u);
  USHORT size = 0;
  EXPECT_EQ(general->get_SplashMessageSize(&size), S_OK);
  EXPECT_EQ(size, 20);
  // Twenty characters fill the capacity exactly; the terminator has its own place in the extra
  // byte. The next put has twenty-one and is refused.
  EXPECT_EQ(general->put_SplashMessage(Text("12345678901234567890").get()), S_OK);
  EXPECT_EQ(general->put_SplashMessage(Text("123456789012345678901").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPAdvancedGeneralSetting::put_SplashMessage() : E_INVALIDARG"), 1);
  // Flush sends the pending record, so the address found in the store is the one the object placed
  // there.
  ASSERT_EQ(general->Flush(), S_OK);
  // The written record addresses a buffer of the object's (the pending one).
  EXPECT_NE(AddressIn(Stored(vtsp::vdi::kAdvancedGeneralSetting)), 0u);
}

TEST_F(AdvancedGeneralTest, ACapacityOfZeroStillHasABufferAndReadsEmpty) {
  ASSERT_EQ(CreateOver(0), S_OK);
  auto general = As<IVTSPAdvancedGeneralSetting>();
  vt::unique_bstr text;
  EXPECT_EQ(general->get_SplashMessage(text.put()), S_OK);
  EXPECT_EQ(Utf8(text.get()), "");
  // An empty text needs no character and fits a capacity of 0, while the single letter in the next
  // put is already too long.
  EXPECT_EQ(general->put_SplashMessage(Text("").get()), S_OK);
  EXPECT_EQ(general->put_SplashMessage(Text("A").get()), E_INVALIDARG);
}

TEST_F(AdvancedGeneralTest, ReReadFailuresAreTracedAndARefusedResetIsNot) {
  ASSERT_EQ(CreateOver(8), S_OK);
  auto general = As<IVTSPAdvancedGeneralSetting2>();
  // From here the recorder refuses the first of the two reads, the one that fetches the capacity.
  P().SetResult("VTSP_VDI_AdvancedGeneralSetting", kRefused);
  EXPECT_EQ(general->Reset(), kRefused);
  EXPECT_EQ(general->Refresh(), kRefused);
  // Reset returns the refusal to its caller but leaves no line, whereas the same refusal under
  // Refresh is traced once.
  EXPECT_EQ(LogCount("CVTSPAdvancedGeneralSetting::Reset() m_pServiceProvider->VDI_AdvancedGeneralSetting() : "
                     "failed 0x80041234"),
            0);
  EXPECT_EQ(LogCount("CVTSPAdvancedGeneralSetting::Refresh() UpdateCurrentSetting() : failed 0x80041234"), 1);
  // the second read failing: its own line, and the object keeps its buffers
  P().SetResult("VTSP_VDI_AdvancedGeneralSetting", kRefused, 1);
  // The first read now succeeds and the one that fetches the text fails, which is why the expected
  // line carries the number 2.
  EXPECT_EQ(general->Refresh(), kRefused);
  EXPECT_EQ(LogCount("CVTSPAdvancedGeneralSetting::UpdateCurrentSetting() "
                     "m_pServiceProvider->VDI_AdvancedGeneralSetting() 2 : failed 0x80041234"),
            1);
  // With reads allowed again but no new Refresh, the put and Flush below work on the buffers that
  // survived the failures. "HELLO" has five characters and fits the original capacity of 8.
  P().ClearResult("VTSP_VDI_AdvancedGeneralSetting");
  EXPECT_EQ(general->put_SplashMessage(Text("HELLO").get()), S_OK);
  EXPECT_EQ(general->Flush(), S_OK);
}

// ---- the display areas -----------------------------------------------------------------------------

TEST_F(RulesTest, DisplayAreasFollowTheirRules) {
  struct Case {
    const char* name;
    // Selects the rule set. At 310 all three areas go by the new codes; at 300 the upper and lower
    // areas have plain upper limits of 2 and 4, and the middle one keeps the new codes.
    uint32_t version;
    const char* area;
    uint32_t value;
    int dssMode;  // of the dictation record; -1: it cannot be read
    HRESULT expected;
    const char* line;  // suffix of the area's line; null: none
  };
  // The pending areas: upper 1, lower 3, middle 255; the device holds the same.
  const Case cases[] = {
      {"same item as another area", 310, "UpperAreaSetting", 3, 1, E_INVALIDARG, "() : E_INVALIDARG 1"},
      {"nothing may repeat", 310, "UpperAreaSetting", 255, 1, S_OK, nullptr},
      {"dss item without dss mode", 310, "UpperAreaSetting", 9, 0, E_INVALIDARG, "() : E_INVALIDARG 2"},
      {"dss item, dictation unread", 310, "UpperAreaSetting", 9, -1, S_OK, nullptr},
      {"new codes refuse 4", 310, "LowerAreaSetting", 4, 1, E_INVALIDARG, "() : E_INVALIDARG 3"},
      {"new codes refuse 15", 310, "MiddleAreaSetting", 15, 1, E_INVALIDARG, "() : E_INVALIDARG 3"},
      {"new codes accept 14", 310, "LowerAreaSetting", 14, 1, S_OK, nullptr},
      {"old upper limit 2", 300, "UpperAreaSetting", 2, 1, S_OK, nullptr},
      {"old upper refuses 255", 300, "UpperAreaSetting", 255, 1, E_INVALIDARG,
       "() SetVdiDataWithLim() : failed 0x80070057"},
      {"old lower limit 4", 300, "LowerAreaSetting", 4, 1, S_OK, nullptr},
      {"old lower refuses 5", 300, "LowerAreaSetting", 5, 1, E_INVALIDARG,
       "() SetVdiDataWithLim() : failed 0x80070057"},
      {"middle keeps the new codes", 300, "MiddleAreaSetting", 0, 1, E_INVALIDARG, "() : E_INVALIDARG 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open("vtadcom_test_full");
    RecordBytes dictation(vtsp::vdi::kDictationSetting);
    if (c.dssMode >= 0) dictation.Set("DSSModeSetting", static_cast<uint32_t>(c.dssMode));
    Store(dictation);
    if (c.dssMode < 0) P().SetResult("VTSP_VDI_DictationSetting", kRefused);
    RecordBytes rec(vtsp::vdi::kAdvancedDisplaySetting, c.version);
    rec.Set("UpperAreaSetting", 1).Set("LowerAreaSetting", 3).Set("MiddleAreaSetting", 255);
    ASSERT_EQ(CreateWith(kAdvancedDisplay, nullptr, rec), S_OK);
    // The lines after this index belong to the current put, so they can be compared exactly.
    const size_t before = LogErrors().size();  // the log holds the earlier cases' lines too
    EXPECT_EQ(PutNumber(D(), c.area, c.value), c.expected);
    const auto errors = LogErrors();
    if (c.line != nullptr) {
      // One refusal must leave exactly one line; a second check that also traced its failure would
      // break the match.
      EXPECT_THAT(std::vector<std::string>(errors.begin() + before, errors.end()),
                  ElementsAre(std::string("CVTSPAdvancedDisplaySetting::put_") + c.area + c.line));
    } else {
      EXPECT_EQ(errors.size(), before);
    }
  }
}

TEST_F(RulesTest, DisplayAreasMarkedNotSupportedRefuseEveryPut) {
  RecordBytes rec(vtsp::vdi::kAdvancedDisplaySetting, 310);
  rec.Set("UpperAreaSetting", 1).Set("LowerAreaSetting", 2).Set("MiddleAreaSetting", 250);
  ASSERT_EQ(CreateWith(kAdvancedDisplay, nullptr, rec), S_OK);
  // The 250 held in the middle area makes the put fail with the device error before the value 5 is
  // judged. The mark counts for its own area: the upper area accepts the same 5 below.
  EXPECT_EQ(PutNumber(D(), "MiddleAreaSetting", 5), E_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(LogCount("CVTSPAdvancedDisplaySetting::put_MiddleAreaSetting() : E_DEVICE_NOT_SUPPORTED"), 1);
  // the upper and lower getters show the pending copy, the middle one the device copy
  EXPECT_EQ(PutNumber(D(), "UpperAreaSetting", 5), S_OK);
  // Nothing has been sent yet, so 5 can come from the pending copy alone.
  EXPECT_EQ(Number(D(), "UpperAreaSetting"), 5u);
}

// ---- the PIN ------------------------------------------------------------------------------------------

TEST_F(RulesTest, ChangePinCodeChecksLengthThenOldPinThenDigits) {
  struct Case {
    const char* old_pin;
    const char* new_pin;
    HRESULT expected;
  };
  // The recorder's PIN is 1234.
  const Case cases[] = {
      {"1234", "5678", S_OK},         {"1234", "56a8", E_INVALIDARG}, {"9999", "56a8", E_BAD_ID},
      {"9999", "567", E_INVALIDARG},  {"1234", "56789", E_INVALIDARG}, {"1234567", "5678", E_BAD_ID},
      {"123", "5678", E_BAD_ID},
  };
  // The pairs fix the order of the checks. 9999 with 567 gives E_INVALIDARG, so the new PIN's
  // length comes before the old PIN; 9999 with 56a8 gives E_BAD_ID, so the old PIN comes before
  // the digits. 1234567 and 123 show that the old PIN must match as a whole, neither as a longer
  // text nor as a prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_pin) + " -> " + c.new_pin);
    Open("vtadcom_test_full");
    RecordBytes core(vtsp::vdi::kRecordCoreInfo);
    RecordBytes rec(vtsp::vdi::kSecuritySetting);
    rec.SetBytes("PINCode", "1234");
    ASSERT_EQ(CreateWith(kSecurity, &core, rec), S_OK);
    auto security = As<IVTSPSecuritySetting2>();
    const size_t before = LogErrors().size();
    EXPECT_EQ(security->ChangePINCode(Text(c.old_pin).get(), Text(c.new_pin).get()), c.expected);
    // Sent after a refusal as well, to show that a failed change left 1234 in the pending record.
    ASSERT_EQ(security->Set(), S_OK);
    const RecordBytes sent = Stored(vtsp::vdi::kSecuritySetting);
    // The field is six bytes wide and a four-digit PIN is padded with zeros; the explicit length
    // keeps both zeros in the comparison.
    EXPECT_EQ(sent.BytesOf("PINCode"), std::string_view(c.expected == S_OK ? "5678\0\0" : "1234\0\0", 6));
    const auto errors = LogErrors();
    const std::vector<std::string> lines(errors.begin() + before, errors.end());
    if (c.expected == S_OK) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      EXPECT_THAT(lines, ElementsAre(std::string("CVTSPSecuritySetting::ChangePINCode : ") +
                                     (c.expected == E_BAD_ID ? "E_BAD_ID" : "E_INVALIDARG")));
    }
    // no PIN is ever written to the log
    for (const auto& line : Log()) {
      EXPECT_EQ(line.message.find(c.old_pin), std::string::npos) << line.message;
      EXPECT_EQ(line.message.find(c.new_pin), std::string::npos) << line.message;
    }
  }
}

// A six-digit PIN fills its field without a zero byte; it is compared within the field.
TEST_F(RulesTest, ASixDigitPinIsComparedWithinItsField) {
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  RecordBytes rec(vtsp::vdi::kSecuritySetting);
  rec.SetBytes("PINCode", "123456").Set("AuthenticationLockSetting", '7');  // the next byte is no terminator
  ASSERT_EQ(CreateWith(kSecurity, &core, rec), S_OK);
  auto security = As<IVTSPSecuritySetting>();
  // The field holds 123456 and the byte after it is '7'. A comparison that ran on to a terminator
  // would see 1234567 and accept this old PIN; one that stops after six bytes refuses it.
  EXPECT_EQ(security->ChangePINCode(Text("1234567").get(), Text("1111").get()), E_BAD_ID);
  // The refused attempt changed nothing, so the true six-digit PIN still matches.
  EXPECT_EQ(security->ChangePINCode(Text("123456").get(), Text("1111").get()), S_OK);
}

TEST_F(RulesTest, PinAuthenticationPermissionCountTakesAnyByte) {
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  ASSERT_EQ(CreateWith(kSecurity, &core, RecordBytes(vtsp::vdi::kSecuritySetting)), S_OK);
  // Both ends of the byte and a value between them are accepted, with no limit taken from the
  // capability record.
  for (uint32_t v : {0u, 77u, 255u}) EXPECT_EQ(PutNumber(D(), "PINAuthenticationPermissionCount", v), S_OK);
}

}  // namespace
}  // namespace vtsettings
