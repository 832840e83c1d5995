// Every entry class when the recorder fails, as `vtsp sim fail` arranges it: the header
// read failing (the code, the class's line, the entries kept), one entry read failing
// (the read goes on, no line), and Flush failing at an entry (the code, the line naming
// the entry export, no later entry and no header written, the pending values kept for
// the next Flush).
#include "entry_classes.h"

namespace vtentries {
namespace {

// Drives each entry class through a recorder failure that happens once and compares what comes
// back with a row of expectations. For every row the test leaves an edit pending, arms the
// failure, calls the row's method, and checks its result, the writes in the call log and the new
// log lines. After a failing result it flushes again to show that the edit survived. All rows
// share one fixture and one recorder, so each must end with its failure spent and the entries
// reset.
struct FailureCase {
  const EntryClass* cls;
  const char* method;                // "Refresh" or "Flush"
  std::string fail;                  // `fail DEVICE ...` after the device
  HRESULT result;
  std::vector<std::string> lines;    // the lines the failure adds
  std::vector<std::string> writes;   // what reaches the recorder
};

// The leading space separates these tails from the export name: the first comment row sends
// "fail", the serial and "VDI_CommentTableInfo get E_FAIL --times 1". They must be defined above
// kFailureCases, which concatenates them during the same file's in-order initialisation.
const std::string kHeaderGet = " get E_FAIL --times 1";
// Entry 1 is firstEntry + 1 only because the rows used here start at 0.
const std::string kEntryGet = " get E_FAIL --entry 1 --times 1";
// Only entry 0 is edited, yet the failure sits at entry 1, so the Flush rows rely on unedited
// entries being sent too. If Flush wrote only the edited entry, it would return S_OK and leave the
// failure armed for the next row.
const std::string kEntrySet = " set E_WRITE_FAULT --entry 1 --times 1";
// 0x8007001D is Win32 error 29 (0x1D), a write fault, wrapped as an HRESULT. The casts are needed
// because HRESULT is signed and both literals are unsigned.
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005), kWriteFault = static_cast<HRESULT>(0x8007001D);

// Log lines are written out in full because the wording differs by class, and the folder table is
// expected to trace a failed header read twice. Refresh rows expect no writes, since Writes()
// leaves out "get" calls.
const FailureCase kFailureCases[] = {
    {&kCommentTable, "Refresh", "VDI_CommentTableInfo" + kHeaderGet, kFail,
     {"CVTSPCommentTableInfo::UpdateCurrentSetting() m_pServiceProvider->VDI_CommentTableInfo() : failed 0x80004005"}, {}},
    {&kCommentTable, "Refresh", "VDI_CommentInfo" + kEntryGet, S_OK, {}, {}},
    {&kCommentTable, "Flush", "VDI_CommentInfo" + kEntrySet, kWriteFault,
     {"CVTSPCommentTableInfo::Flush() m_pServiceProvider->VDI_CommentInfo() : failed 0x8007001d"},
     {"VDI_CommentInfo set 0", "VDI_CommentInfo set 1"}},

    {&kFolderTable, "Refresh", "VDI_FolderTableInfo" + kHeaderGet, kFail,
     {"CVTSPFolderTableInfo::UpdateCurrentSetting() m_pServiceProvider->VDI_FolderTableInfo() : failed 0x80004005",
      "CVTSPFolderTableInfo::Refresh() UpdateCurrentSetting() : failed 0x80004005"}, {}},
    {&kFolderTable, "Refresh", "VDI_FolderTableInfoRecord" + kEntryGet, S_OK, {}, {}},
    {&kFolderTable, "Flush", "VDI_FolderTableInfoRecord" + kEntrySet, kWriteFault,
     {"CVTSPFolderTableInfo::Flush() m_pServiceProvider->VDI_FolderTableInfoRecord() : failed 0x8007001d"},
     {"VDI_FolderTableInfoRecord set 0", "VDI_FolderTableInfoRecord set 1"}},

    {&kAuthorTable, "Refresh", "VDI_AuthorIDTableInfo" + kHeaderGet, kFail,
     {"CVTSPAuthorIDTable::UpdateCurrentSetting() m_pServiceProvider->VDI_AuthorIDTableInfo() : failed 0x80004005"}, {}},
    {&kAuthorTable, "Refresh", "VDI_AuthorIDInfoRecord" + kEntryGet, S_OK, {}, {}},
    {&kAuthorTable, "Flush", "VDI_AuthorIDInfoRecord" + kEntrySet, kWriteFault,
     {"CVTSPAuthorIDTable::Flush() m_pServiceProvider->VDI_AuthorIDInfoRecord() : failed 0x8007001d"},
     {"VDI_AuthorIDInfoRecord set 0", "VDI_AuthorIDInfoRecord set 1"}},

    {&kWorktypeTable, "Refresh", "VDI_WorktypeIDTableInfo" + kHeaderGet, kFail,
     {"CVTSPWorktypeIDTable::UpdateCurrentSetting : VDI_WorktypeIDTableInfo Error 0x80004005"}, {}},
    {&kWorktypeTable, "Refresh", "VDI_WorktypeIDInfoRecord" + kEntryGet, S_OK, {}, {}},
    {&kWorktypeTable, "Flush", "VDI_WorktypeIDInfoRecord" + kEntrySet, kWriteFault,
     {"CVTSPWorktypeIDTable::Flush : VDI_WorktypeIDInfoRecord Error 0x8007001d"},
     {"VDI_WorktypeIDInfoRecord set 0", "VDI_WorktypeIDInfoRecord set 1"}},

    {&kOptionItemTable, "Refresh", "VDI_OptionItemIDTableInfo" + kHeaderGet, kFail,
     {"CVTSPOptionItemIDTable::UpdateCurrentSetting : VDI_OptionItemIDTableInfo Error 0x80004005"}, {}},
    {&kOptionItemTable, "Refresh", "VDI_OptionItemIDInfoRecord" + kEntryGet, S_OK, {}, {}},
    {&kOptionItemTable, "Flush", "VDI_OptionItemIDInfoRecord" + kEntrySet, kWriteFault,
     {"CVTSPOptionItemIDTable::Flush : VDI_OptionItemIDInfoRecord Error 0x8007001d"},
     {"VDI_OptionItemIDInfoRecord set 0", "VDI_OptionItemIDInfoRecord set 1"}},

    {&kGreetingTable, "Refresh", "VDI_GreetingMessageTableInfo" + kHeaderGet, kFail,
     {"CVTSPGreetingMessageTable::UpdateCurrentSetting : VDI_GreetingMessageTableInfo Error 0x80004005"}, {}},
    {&kGreetingTable, "Refresh", "VDI_GreetingMessageInfoRecord" + kEntryGet, S_OK, {}, {}},
    {&kGreetingTable, "Flush", "VDI_GreetingMessageInfoRecord" + kEntrySet, kWriteFault,
     {"CVTSPGreetingMessageTable::Flush : VDI_GreetingMessageInfoRecord Error 0x8007001d"},
     {"VDI_GreetingMessageInfoRecord set 0", "VDI_GreetingMessageInfoRecord set 1"}},

    {&kOptionNameTable, "Refresh", "VDI_OptionItemNameTableInfo" + kHeaderGet, kFail,
     {"CVTSPOptionItemNameTable::UpdateCurrentSetting : VDI_OptionItemNameTableInfo Error 0x80004005"}, {}},
    {&kOptionNameTable, "Refresh", "VDI_OptionItemNameTableInfoRecord" + kEntryGet, S_OK, {}, {}},
    {&kOptionNameTable, "Flush", "VDI_OptionItemNameTableInfoRecord" + kEntrySet, kWriteFault,
     {"CVTSPOptionItemNameTable::Flush : VDI_OptionItemNameTableInfoRecord Error 0x8007001d"},
     {"VDI_OptionItemNameTableInfoRecord set 0", "VDI_OptionItemNameTableInfoRecord set 1"}},
};

class EntryFailures : public EntriesTest {};

TEST_F(EntryFailures, EachClassReturnsTracesAndKeepsItsEntriesWhenTheRecorderFails) {
  for (const FailureCase& row : kFailureCases) {
    const EntryClass& c = *row.cls;
    SCOPED_TRACE(std::string(c.name) + "::" + row.method + " with fail " + row.fail);
    com_ptr<IDispatch> object = Object(c);
    ASSERT_TRUE(object);
    ASSERT_EQ(c.edit(object.get(), c.firstEntry), S_OK);
    // Read before the failure is armed, from the entry that the edit did not touch.
    const std::string kept = c.show(object.get(), c.firstEntry + 1);
    const std::vector<std::string> before = LinesOf(c.name);

    Sim("fail " + std::string(vte2e::kRecorderSerial) + " " + row.fail);
    // Cleared after the edit and after the previous row's Reset, so that Writes() sees only the
    // calls of the method under test.
    StartCalls();
    EXPECT_EQ(CallMethod(object.get(), row.method), row.result);
    EXPECT_EQ(Writes(), row.writes);
    const std::vector<std::string> after = LinesOf(c.name);
    ASSERT_GE(after.size(), before.size());
    // The log grows from row to row, so only its tail is compared: with 2 lines before and 3
    // after, the third alone must equal row.lines. The size check above keeps the start iterator
    // within the vector.
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              row.lines);
    // Rows that expect S_OK skip this block, so nothing is asserted about their entries after a
    // failed entry read.
    if (FAILED(row.result)) {
      EXPECT_EQ(c.show(object.get(), c.firstEntry + 1), kept) << "entries kept";
      // The failure was once: the edit still pending reaches the recorder now.
      ASSERT_EQ(CallMethod(object.get(), "Flush"), S_OK);
      EXPECT_EQ(c.show(object.get(), c.firstEntry), "EDIT");
    }
    // Without this, "EDIT" would stay in the recorder and a later row of the same class could find
    // it there without its own edit having been flushed.
    ASSERT_EQ(CallMethod(object.get(), "Reset"), S_OK);  // the profile's entries again
  }
}

}  // namespace
}  // namespace vtentries
