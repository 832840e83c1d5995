// The put rules of the ID and text tables, and the recorders that test their edges:
// one with more entries in use than slots, one without slots, and the one model whose
// older firmware takes no underscore in an author ID.
#include <fstream>

#include "entry_classes.h"
#include "tests/support/object_model.h"

namespace vtentries {
namespace {

namespace fs = std::filesystem;

// One row is one put of a text into one entry. The result, the log lines and the shown text are
// all compared, so a row fixes what the log gets even when the put succeeds.
struct TextCase {
  const EntryClass* cls;
  uint32_t entry;
  std::string text;  // UTF-8
  HRESULT result;
  const char* line;  // the line a refusal writes; null: none
};

constexpr HRESULT kInvalid = E_INVALIDARG;

// Finds the property through which a class takes its texts. The match is by address, so a row has
// to point at the very descriptor object listed here, and a class added to kTextCases needs its
// pair in this list as well.
const char* TextProperty(const EntryClass& c) {
  const std::pair<const EntryClass*, const char*> names[] = {
      {&kCommentTable, kCommentList},   {&kFolderTable, kFolderTemplate},    {&kAuthorTable, kAuthorId},
      {&kWorktypeTable, kWorktypeId},   {&kOptionItemTable, kOptionItemId},  {&kGreetingTable, kGreetingMessage},
      {&kOptionNameTable, kOptionItemName}};
  for (const auto& [cls, name] : names)
    if (cls == &c) return name;
  return "";
}

// Limits are approached from both sides: comment texts of 32 and 33 bytes, folder entries 4 and 5.
// The author rows expect two different lines: the one with "2" for a character that is not taken,
// the one with "1" for a text of 17 characters or an entry past the slots. C2 A9 and C3 A9 are the
// UTF-8 bytes of U+00A9 and U+00E9, so these two rows differ in a single character.
const TextCase kTextCases[] = {
    {&kCommentTable, 0, std::string(32, 'a'), S_OK, nullptr},  // CommentSize bytes exactly
    {&kCommentTable, 0, std::string(33, 'a'), kInvalid, "CVTSPCommentTableInfo::put_CommentList() : E_INVALIDARG"},
    {&kCommentTable, 64, "x", kInvalid, "CVTSPCommentTableInfo::put_CommentList() : E_INVALIDARG"},  // past the slots
    {&kFolderTable, 4, std::string(16, 'F'), S_OK, nullptr},
    {&kFolderTable, 5, "x", kInvalid, "CVTSPFolderTableInfo::put_FolderTemplate() : E_INVALIDARG"},
    {&kWorktypeTable, 0, "A.B", kInvalid, "CVTSPWorktypeIDTable::put_WorktypeID : E_INVALIDARG"},
    {&kWorktypeTable, 0, "   ", kInvalid, nullptr},  // blanks only: refused without a line
    {&kWorktypeTable, 0, "", S_OK, nullptr},
    {&kWorktypeTable, 5, "X", kInvalid, "CVTSPWorktypeIDTable::put_WorktypeID : E_INVALIDARG EntryNo 0x00000005"},
    {&kOptionItemTable, 0, "A\xC2\xA9", kInvalid, "CVTSPOptionItemIDTable::put_OptionItemID : E_INVALIDARG"},  // 0xA9
    {&kOptionItemTable, 0, "A\xC3\xA9", S_OK, nullptr},                                                    // 0xE9
    {&kOptionNameTable, 1, "A|B", kInvalid, "CVTSPOptionItemNameTable::put_OptionItemName : E_INVALIDARG"},
    {&kOptionNameTable, 1, "", S_OK, nullptr},
    {&kGreetingTable, 3, "Hello", kInvalid,
     "CVTSPGreetingMessageTable::put_GreetingMessage : E_INVALIDARG EntryNo 0x00000003"},
    {&kAuthorTable, 2, "DR_SMITH", S_OK, nullptr},  // this model takes the underscore
    {&kAuthorTable, 2, "DR-SMITH", kInvalid, "CVTSPAuthorIDTable::put_AuthorID() 2 : E_INVALIDARG"},
    {&kAuthorTable, 2, "DRX  ", S_OK, nullptr},  // trailing blanks
    {&kAuthorTable, 2, std::string(17, 'A'), kInvalid, "CVTSPAuthorIDTable::put_AuthorID() 1 : E_INVALIDARG"},
    {&kAuthorTable, 10, "DRX", kInvalid, "CVTSPAuthorIDTable::put_AuthorID() 1 : E_INVALIDARG"},  // past the slots
};

// A refused count with a null line, as for 5 option names or 11 authors, states that the refusal
// must leave the log untouched; it does not mean that the line is ignored.
struct CountCase {
  const EntryClass* cls;
  uint32_t value;
  HRESULT result;
  const char* line;
};

const CountCase kCountCases[] = {
    {&kCommentTable, 64, S_OK, nullptr},
    {&kCommentTable, 65, kInvalid, "CVTSPCommentTableInfo::put_NumOfCommentEntry() : E_INVALIDARG"},
    {&kFolderTable, 6, kInvalid, "CVTSPFolderTableInfo::put_NumOfFolderTemplateEntry() : E_INVALIDARG"},
    {&kWorktypeTable, 6, kInvalid, "CVTSPWorktypeIDTable::put_NumOfWorktypeIDEntry : E_INVALIDARG newVal 0x00000006"},
    {&kOptionItemTable, 5, kInvalid,
     "CVTSPOptionItemIDTable::put_NumOfOptionItemEntry : E_INVALIDARG newVal 0x00000005"},
    {&kGreetingTable, 4, kInvalid, "CVTSPGreetingMessageTable::put_RegisteredCount : E_INVALIDARG newVal 0x00000004"},
    {&kOptionNameTable, 4, S_OK, nullptr},
    {&kOptionNameTable, 5, kInvalid, nullptr},
    {&kAuthorTable, 10, S_OK, nullptr},
    {&kAuthorTable, 11, kInvalid, nullptr},
};

class TableRules : public EntriesTest {
 protected:
  // The lines of a class that a call adds.
  template <class F>
  std::vector<std::string> LinesAddedBy(const char* className, F&& call) {
    // The new lines are found by position: whatever stands after the first before.size() lines was
    // added by the call. This relies on the log of the class only growing between the two
    // snapshots.
    const std::vector<std::string> before = LinesOf(className);
    call();
    const std::vector<std::string> after = LinesOf(className);
    return std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
  }
  // A null line becomes an empty list, so comparing with it demands silence instead of skipping
  // the check.
  static std::vector<std::string> Expected(const char* line) {
    return line == nullptr ? std::vector<std::string>() : std::vector<std::string>{line};
  }

  // A second recorder: the DR-750 profile under another serial number, its text
  // changed by the replacements; the device-information object of `iid` on it.
  com_ptr<IDispatch> OtherRecorder(const std::string& serial,
                                   const std::vector<std::pair<std::string, std::string>>& replacements,
                                   const IID& iid) {
    std::ifstream in(fs::path(VTSIM_PROFILES_DIR) / "dr750-recorder.json");
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto replace = [&](const std::string& from, const std::string& to) {
      // The search resumes behind the inserted text, so a replacement that contains its own search
      // text is not replaced again. The search text must not be empty, since an empty one is found
      // at every position.
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    };
    // The serial is changed first and the other replacements follow in order, so each of them
    // searches the text its predecessors left.
    replace(vte2e::kRecorderSerial, serial);
    for (const auto& [from, to] : replacements) {
      // A search text that is missing from the profile would leave the recorder unchanged, and the
      // test would then run against ordinary values. This check reports that case.
      EXPECT_NE(text.find(from), std::string::npos) << from;
      replace(from, to);
    }
    // Naming the file after the serial keeps several recorders of one test apart.
    const fs::path file = dir_ / (serial + ".json");
    // The stream is a temporary: it is closed at the end of this statement, so the whole profile
    // is on disk before Attach is given the path.
    std::ofstream(file) << text;
    otherHandle_ = Attach(file);
    EXPECT_EQ(control_->WaitIdle(20000), VTSIM_S_OK);
    // Stays null on every early return below, and callers must test it. The checks in this
    // function are EXPECTs because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    com_ptr<IDispatch> object;
    com_ptr<IVTSPDevice> device = vttest::DeviceBySerial(root_.get(), serial);
    if (!device) return object;
    com_ptr<IVTSPDVRConfiguration2> config;
    EXPECT_EQ(device->QueryFunctionInterface(IID_IVTSPDVRConfiguration2, config.put_void()), S_OK);
    if (!config) return object;
    com_ptr<IVTSPVeltraDeviceInfo2> hub = vttest::HubOf(config.get());
    if (hub) {
      EXPECT_EQ(hub->QueryVDIInterface(iid, object.put_void()), S_OK);
    }
    return object;
  }
  std::vector<std::string> OtherWrites() { return Writes(otherHandle_); }
  // Handle of the recorder attached last; each call of OtherRecorder overwrites it, so OtherWrites
  // covers that one alone.
  uint32_t otherHandle_ = 0;
};

TEST_F(TableRules, EntryTextsAreBoundedSizedAndCheckedByTheirClassesRules) {
  for (const TextCase& row : kTextCases) {
    const EntryClass& c = *row.cls;
    SCOPED_TRACE(std::string(c.name) + " entry " + std::to_string(row.entry) + " \"" + row.text + "\"");
    com_ptr<IDispatch> object = Object(c);
    ASSERT_TRUE(object);
    // The shown text is compared for entries 0 to 2 only; rows such as comment entry 64 aim past
    // the slots, where there is no text to keep.
    const std::string before = row.entry < 3 ? c.show(object.get(), row.entry) : std::string();
    // E_FAIL is the expected result of no row, so a put that did not run cannot pass for one that
    // did.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(LinesAddedBy(c.name, [&] { hr = PutIndexedText(object.get(), TextProperty(c), row.entry, row.text); }),
              Expected(row.line));
    EXPECT_EQ(hr, row.result);
    if (row.entry < 3) {
      // Holds for accepted puts too: 32 letters put into comment entry 0 stay pending, and the
      // getter goes on returning what was last read.
      EXPECT_EQ(c.show(object.get(), row.entry), before) << "the getter shows the device text";
    }
  }
}

TEST_F(TableRules, CountsAreBoundedByTheSlotsFieldAndARefusedCountKeepsTheOldOne) {
  for (const CountCase& row : kCountCases) {
    const EntryClass& c = *row.cls;
    SCOPED_TRACE(std::string(c.name) + "." + c.countProperty + " = " + std::to_string(row.value));
    com_ptr<IDispatch> object = Object(c);
    ASSERT_TRUE(object);
    const uint32_t before = vttest::Number(object.get(), c.countProperty);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(LinesAddedBy(c.name, [&] { hr = vttest::PutNumber(object.get(), c.countProperty, row.value); }),
              Expected(row.line));
    EXPECT_EQ(hr, row.result);
    // Counts differ from texts here: an accepted count is read back at once, without a write or a
    // re-read. After a refused one, such as 65 comments, the getter must still give the number
    // read before the put.
    EXPECT_EQ(vttest::Number(object.get(), c.countProperty), SUCCEEDED(row.result) ? row.value : before);
    // Drops the count that was just put, so it does not stay pending on the object after its row.
    ASSERT_EQ(CallMethod(object.get(), "Refresh"), S_OK);
  }
}

// A recorder that reports more entries in use than it has slots: nothing past the
// last slot is read, shown or written.
TEST_F(TableRules, ACountAboveTheSlotsNeverReachesPastTheLastSlot) {
  com_ptr<IDispatch> object =
      OtherRecorder("DR7509001", {{"\"NumOfCommentEntry\": 3", "\"NumOfCommentEntry\": 70"}}, IID_IVTSPCommentTableInfo);
  ASSERT_TRUE(object);
  // The getter passes on the 70 as reported. The slots are the limit instead: 63 is the last entry
  // that can be read, and 64 fails although it lies below the count.
  EXPECT_EQ(vttest::Number(object.get(), "NumOfCommentEntry"), 70u);
  EXPECT_EQ(ShowText<kCommentList>(object.get(), 63), "");
  EXPECT_EQ(ShowText<kCommentList>(object.get(), 64), "failed " + Hex(E_INVALIDARG));
  StartCalls();
  ASSERT_EQ(CallMethod(object.get(), "Set"), S_OK);
  std::vector<std::string> expected;
  // The write range is the smaller of count and slots, here 64 of 70, so entries 0 to 63 go out
  // before the header.
  for (int i = 0; i < 64; ++i) expected.push_back("VDI_CommentInfo set " + std::to_string(i));
  expected.push_back("VDI_CommentTableInfo set");
  EXPECT_EQ(OtherWrites(), expected);
}

TEST_F(TableRules, ARecorderWithoutSlotsHasAnEmptyTableAndWritesOnlyItsHeader) {
  // The key that follows is part of the search text because each match gets replaced; this way a
  // MaxCount of 3 in front of some other key stays as it is.
  com_ptr<IDispatch> object = OtherRecorder(
      "DR7509002", {{"\"MaxCount\": 3, \"GreetingMessageSize\"", "\"MaxCount\": 0, \"GreetingMessageSize\""}},
      IID_IVTSPGreetingMessageTable);
  ASSERT_TRUE(object);
  // With no slots even entry 0 is out of range, for the getter and the put alike.
  EXPECT_EQ(ShowText<kGreetingMessage>(object.get(), 0), "failed " + Hex(E_INVALIDARG));
  EXPECT_EQ(PutIndexedText(object.get(), kGreetingMessage, 0, "Hi"), E_INVALIDARG);
  StartCalls();
  ASSERT_EQ(CallMethod(object.get(), "Flush"), S_OK);
  EXPECT_EQ(OtherWrites(), std::vector<std::string>{"VDI_GreetingMessageTableInfo flush"});
}

// The model 523 of the maker before firmware 0x10009 takes no underscore in an
// author ID; an author ID already pending is accepted as it is, unchecked.
struct UnderscoreCase {
  const char* productId;
  const char* version;
  HRESULT result;
};
// The first two rows differ in the version alone and show the step from 0x10008 to 0x10009. The
// third has the older version under another product ID and is accepted, so both conditions are
// needed for a refusal.
const UnderscoreCase kUnderscoreCases[] = {
    {"0x020B", "0x00010008", E_INVALIDARG},
    {"0x020B", "0x00010009", S_OK},
    {"0x0750", "0x00010008", S_OK},
};

TEST_F(TableRules, TheUnderscoreOfAnAuthorIdFollowsTheModelAndFirmware) {
  int n = 0;
  for (const UnderscoreCase& row : kUnderscoreCases) {
    SCOPED_TRACE(std::string(row.productId) + " version " + row.version);
    // Gives DR7509100, DR7509101 and DR7509102, one recorder per row, because none is detached in
    // between.
    const std::string serial = "DR750910" + std::to_string(n++);
    com_ptr<IDispatch> object = OtherRecorder(serial,
                                              {{"\"productId\": \"0x0750\"", std::string("\"productId\": \"") + row.productId + "\""},
                                               {"\"version\": \"0x00010204\"", std::string("\"version\": \"") + row.version + "\""},
                                               {"[\"DRSMITH\"", "[\"DR_OLD\""}},
                                              IID_IVTSPAuthorIDTable);
    ASSERT_TRUE(object);
    EXPECT_EQ(PutIndexedText(object.get(), kAuthorId, 1, "DR_NEW"), row.result);
    // Entry 0 was read from the changed profile as DR_OLD, so this put repeats the pending text.
    // It has to pass even in the first row, where the same underscore has just been refused in a
    // new text.
    EXPECT_EQ(PutIndexedText(object.get(), kAuthorId, 0, "DR_OLD"), S_OK) << "the pending text, unchecked";
    EXPECT_EQ(PutIndexedText(object.get(), kAuthorId, 1, "DRNEW"), S_OK);
  }
}

TEST_F(TableRules, OptionIdInputTakesZeroOrOneAndNoWiderValue) {
  com_ptr<IDispatch> object = Object(kOptionNameTable);
  ASSERT_TRUE(object);
  const char* line = "CVTSPOptionItemNameTable::put_OptionID_Input : SetVdiDataWithLim Error 0x80070057";
  // 257 is 0x101, whose low byte is 1. Were the value narrowed to a byte before the check, it
  // would pass as a valid 1. 2 is the first value above the range.
  for (uint32_t value : {257u, 2u}) {
    SCOPED_TRACE(value);
    HRESULT hr = S_OK;
    EXPECT_EQ(LinesAddedBy(kOptionNameTable.name, [&] { hr = vttest::PutNumber(object.get(), "OptionID_Input", value); }),
              std::vector<std::string>{line});
    EXPECT_EQ(hr, E_INVALIDARG);
  }
  ASSERT_EQ(vttest::PutNumber(object.get(), "OptionID_Input", 0), S_OK);
  // All four bytes differ, so a value cut short or stored in another byte order would show after
  // the Flush.
  ASSERT_EQ(vttest::PutNumber(object.get(), "OptionItemID_Registration", 0x12345678), S_OK);
  EXPECT_EQ(vttest::Number(object.get(), "OptionID_Input"), 1u) << "the getters read the device copy";
  ASSERT_EQ(CallMethod(object.get(), "Flush"), S_OK);
  EXPECT_EQ(vttest::Number(object.get(), "OptionID_Input"), 0u);
  EXPECT_EQ(vttest::Number(object.get(), "OptionItemID_Registration"), 0x12345678u);
}

TEST_F(TableRules, JobDatabaseNumbersFollowTheTablesAndTheWorktypeIdGoesBeforeTheRecord) {
  com_ptr<IVTSPJobDatabaseInfo2> job;
  com_ptr<IVTSPVeltraDeviceInfo> hub = RecorderHub();
  ASSERT_TRUE(hub);
  ASSERT_EQ(hub->QueryVDIInterface(IID_IVTSPJobDatabaseInfo2, job.put_void()), S_OK);
  BYTE number = 0;
  // Two authors in use: numbers 0 and 1 (stored 1 and 2); 255 is stored as 0.
  EXPECT_EQ(LinesAddedBy("CVTSPJobDatabaseInfo", [&] { EXPECT_EQ(job->put_AuthorIDNumber(2), E_INVALIDARG); }),
            std::vector<std::string>{"CVTSPJobDatabaseInfo::put_AuthorIDNumber : SetVdiDataWithLim Error 0x80070057"});
  ASSERT_EQ(job->put_AuthorIDNumber(255), S_OK);
  ASSERT_EQ(job->get_AuthorIDNumber(&number), S_OK);
  EXPECT_EQ(number, 0) << "the device copy until the next read";
  // The highest number allowed with three worktypes. The refused 3 on the next line must leave
  // this 2 pending, which the getter confirms after the Flush.
  ASSERT_EQ(job->put_WorkTypeIDNumber(2), S_OK);  // three worktypes in use
  EXPECT_EQ(job->put_WorkTypeIDNumber(3), E_INVALIDARG);
  EXPECT_EQ(job->put_worktypeId(vttest::Bstr::FromUtf8(std::string(17, 'W')).get()), E_INVALIDARG);
  ASSERT_EQ(job->put_worktypeId(vttest::Bstr::FromUtf8("MEMO").get()), S_OK);
  vt::unique_bstr text;
  ASSERT_EQ(job->get_worktypeId(text.put()), S_OK);
  EXPECT_EQ(vttest::Utf8(text.get()), "LETTER");

  StartCalls();
  ASSERT_EQ(job->Flush(), S_OK);
  // The worktype ID travels in a record of its own, and that record has to be sent before the job
  // database record is flushed.
  EXPECT_EQ(Writes(), (std::vector<std::string>{"VDI_JobDatabaseWorkTypeID set", "VDI_JobDatabaseInfo flush"}));
  ASSERT_EQ(job->get_AuthorIDNumber(&number), S_OK);
  // The number makes the round trip through storage: 255 is stored as 0 and has to come back as
  // 255, not as the stored value.
  EXPECT_EQ(number, 255);
  ASSERT_EQ(job->get_WorkTypeIDNumber(&number), S_OK);
  EXPECT_EQ(number, 2);
  ASSERT_EQ(job->get_worktypeId(text.put()), S_OK);
  EXPECT_EQ(vttest::Utf8(text.get()), "MEMO");
}

}  // namespace
}  // namespace vtentries
