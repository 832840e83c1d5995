// The worktype, author-profile and folder-property lists and the two button lists
// against the test plug-in: their entry rules, the recorder state some rules read
// on demand, where getters read, and their trace lines. (What every entry class
// sends and how it fails, seen from outside, is in tests/vdi_entries.)
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "platform/holders.h"
#include "vdi_test_support.h"

namespace vtlists {
namespace {

using vtsp::vdi::RecordLayout;
using vttest::kRefused;
using vttest::RecordBytes;
namespace rec = vtsp::vdi;

// The trace lines print codes as "0x" and eight zero-padded lower-case digits, so expected lines
// can be built from a result code. E_INVALIDARG gives "0x80070057", ten characters and a
// terminator, which fits the 16 bytes.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// The returned owner is a temporary in calls such as put_X(Text("A").get()). It lives until the
// end of the full expression, so the BSTR is valid for the whole call but must not be kept beyond
// it.
vt::unique_bstr Text(const char* s) { return vt::unique_bstr::copy_of(VtFromUtf8(s)); }
// A null BSTR turns into "(null)", so a getter that left its output unset shows up as a readable
// mismatch. The length comes from SysStringLen, not from a search for a terminator.
std::string Utf8(BSTR s) { return s ? VtToUtf8(VtStringView(s, SysStringLen(s))) : "(null)"; }

class ListsTest : public vttest::VdiTest {
 protected:
  // Writes straight into the plug-in, past the object under test. A list that already holds a copy
  // of the entry needs a Refresh, unless the getter in question reads the recorder itself.
  void StoreEntry(uint32_t entry, const RecordBytes& r) {
    P().SetRecord(ExportOf(r.layout()).c_str(), vttest::kVdiHandle, entry, r.bytes().data(),
                  static_cast<uint32_t>(r.bytes().size()));
  }
  // Reads what the recorder holds now, not what the list has pending, so a test calls Set or Flush
  // before it looks here for a put value.
  RecordBytes StoredEntry(const RecordLayout& layout, uint32_t entry) {
    std::vector<uint8_t> bytes(layout.size);
    P().GetRecord(ExportOf(layout).c_str(), vttest::kVdiHandle, entry, bytes.data(), layout.size);
    return RecordBytes(layout, std::move(bytes));
  }
  // The entry records as a recorder holds them: `names` in the text field.
  void StoreEntries(const RecordLayout& layout, const char* textField, const std::vector<const char*>& names) {
    // The position in `names` is the entry number: {"LETTER", "MEMO", ""} fills entries 0 and 1
    // with names and leaves entry 2 with an empty one.
    for (uint32_t i = 0; i < names.size(); ++i) {
      RecordBytes e(layout);
      // With a null field the strings are ignored and just their number counts. The function
      // buttons use this to store two blank entries.
      if (textField != nullptr) e.SetBytes(textField, names[i]);
      StoreEntry(i, e);
    }
  }
  // A function that returns a value cannot use ASSERT macros, so a failed creation is only
  // recorded here. Callers follow up with ASSERT_TRUE on the pointer to stop before it is used.
  template <class I>
  vt::com::com_ptr<I> Make(vttest::Creator create) {
    EXPECT_EQ(Create(create), S_OK);
    return Query<I>();
  }
  // The calls made from now on: Mark(), then CallsOf(name, mark) or VdiCallsSince(mark).
  uint32_t Mark() {
    // Asks for calls 0, 1, 2 and so on until the plug-in has none. The number that fails is the
    // one the next call will get, so a loop starting there sees later calls only.
    uint32_t n = 0;
    vttest::Call call;
    while (P().GetCall(n, &call)) ++n;
    return n;
  }
  std::vector<vttest::Call> CallsOf(const std::string& name, uint32_t mark) {
    std::vector<vttest::Call> calls;
    vttest::Call call;
    for (uint32_t i = mark; P().GetCall(i, &call); ++i)
      if (name == call.name) calls.push_back(call);
    return calls;
  }
  // Names without the nine-character prefix are left out, so an empty result means that no record
  // export was called, not that the plug-in was left alone.
  std::vector<std::string> VdiCallsSince(uint32_t mark) {
    std::vector<std::string> names;
    vttest::Call call;
    for (uint32_t i = mark; P().GetCall(i, &call); ++i)
      if (std::string_view(call.name).substr(0, 9) == "VTSP_VDI_") names.push_back(call.name);
    return names;
  }
  // The lines written since `mark`.
  std::vector<std::string> LinesSince(size_t mark) { return MessagesSince(mark); }
};

// ---- worktype list --------------------------------------------------------------------------

class WorktypeListTest : public ListsTest {
 protected:
  // The recorder is filled before the list is created, so the list starts from these records.
  // Three slots exist, two are in use and the third has no name, which is the state the count rule
  // is tested on.
  void SetUp() override {
    ListsTest::SetUp();
    Store(RecordBytes(rec::kWorkListSetting)
              .Set("NumOfMaxWorktypeList", 3)
              .Set("NumOfWorktypeListEntry", 2)
              .Set("ActiveWorktypeList", 1));
    StoreEntries(rec::kWorktypeListEntry, "WorkTypeName", {"LETTER", "MEMO", ""});
    list_ = Make<IVTSPWorktypeList2>(vt::vdi::CreateWorktypeList);
    ASSERT_TRUE(list_);
  }
  vt::com::com_ptr<IVTSPWorktypeList2> list_;
};

TEST_F(WorktypeListTest, EveryWorktypeInUseNeedsAName) {
  // Three is within the three slots, but entry 2 would come into use without a name. Four is
  // beyond the slots and is refused with a different line that carries the value.
  EXPECT_EQ(list_->put_NumOfWorktypeListEntry(3), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPWorktypeList::put_NumOfWorktypeListEntry : E_INVALIDARG"), 1);
  EXPECT_EQ(list_->put_NumOfWorktypeListEntry(4), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPWorktypeList::put_NumOfWorktypeListEntry : E_INVALIDARG newVal 0x00000004"), 1);
  // The name is still pending when the count is raised on the next line. The count rule therefore
  // looks at pending names, and a client can name a slot and take it into use before a single Set.
  EXPECT_EQ(list_->put_WorkTypeName(2, Text("REPORT").get()), S_OK);
  EXPECT_EQ(list_->put_NumOfWorktypeListEntry(3), S_OK);
  EXPECT_EQ(list_->Set(), S_OK);
  EXPECT_EQ(Stored(rec::kWorkListSetting).Get("NumOfWorktypeListEntry"), 3u);
  // The view is given its length of 7 because one made from the bare literal would stop before the
  // terminator, and the terminator is part of what is checked.
  EXPECT_EQ(StoredEntry(rec::kWorktypeListEntry, 2).BytesOf("WorkTypeName").substr(0, 7), std::string_view("REPORT\0", 7));
}

TEST_F(WorktypeListTest, NamesAreOneToSixteenIdCharactersNotOnlyBlanks) {
  struct Case {
    const char* name;
    HRESULT hr;
    const char* line;  // null: none
  };
  // Sixteen characters pass and seventeen (0x11) fail. A bad character is reported by its code,
  // 0x2e for the dot. Blanks alone pass the length and character rules and are then refused
  // without a line, hence the null.
  const Case cases[] = {
      {"0123456789ABCDEF", S_OK, nullptr},
      {"0123456789ABCDEFG", E_INVALIDARG, "CVTSPWorktypeList::put_WorkTypeName : E_INVALIDARG nLength 0x00000011"},
      {"", E_INVALIDARG, "CVTSPWorktypeList::put_WorkTypeName : E_INVALIDARG nLength 0x00000000"},
      {"A.B", E_INVALIDARG, "CVTSPWorktypeList::put_WorkTypeName : E_INVALIDARG byBuf 0x0000002e"},
      {"   ", E_INVALIDARG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case so that only the lines of this one put are compared. ElementsAre
    // then also fails on an additional line.
    const size_t mark = LogSize();
    EXPECT_EQ(list_->put_WorkTypeName(0, Text(c.name).get()), c.hr);
    if (c.line) {
      EXPECT_THAT(LinesSince(mark), testing::ElementsAre(c.line));
    } else {
      EXPECT_THAT(LinesSince(mark), testing::IsEmpty());
    }
  }
  // Entry numbers are limited by the three slots, not by the two worktypes in use: entry 2 can be
  // named while unused, entry 3 does not exist.
  EXPECT_EQ(list_->put_WorkTypeName(3, Text("X").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPWorktypeList::put_WorkTypeName : E_INVALIDARG EntryNo 0x00000003"), 1);
}

// Option-item texts are read back from the pending copy, the other entry fields from
// the device copy; the tenth option item is the last.
TEST_F(WorktypeListTest, OptionItemsAreAddressedByNumberAndTextsShowAtOnce) {
  EXPECT_EQ(list_->put_OptionItemLabelName(0, 9, Text("CASE").get()), S_OK);
  vt::unique_bstr text;
  EXPECT_EQ(list_->get_OptionItemLabelName(0, 9, text.put()), S_OK);
  EXPECT_EQ(Utf8(text.get()), "CASE");
  EXPECT_EQ(list_->put_OptionItemInput(0, 9, 1), S_OK);
  // Starts at a value the recorder does not hold, so a getter that returned S_OK without writing
  // its output would be noticed.
  BYTE input = 7;
  EXPECT_EQ(list_->get_OptionItemInput(0, 9, &input), S_OK);
  EXPECT_EQ(input, 0) << "the device copy until the next read";
  EXPECT_EQ(list_->put_OptionItemInput(0, 9, 2), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPWorktypeList::put_OptionItemInput : SetVdiDataWithLim Error 0x80070057"), 1);

  EXPECT_EQ(list_->put_OptionItemLabelName(0, 10, Text("X").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPWorktypeList::put_OptionItemLabelName : E_INVALIDARG OptionItemNo 0x0000000a"), 1);
  EXPECT_EQ(list_->get_OptionItemInput(0, 10, &input), E_INVALIDARG);
  // Twenty-one characters are one too many; the twenty accepted two lines further down are the
  // longest default text.
  EXPECT_EQ(list_->put_OptionItemDefault(0, 0, Text("012345678901234567890").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPWorktypeList::put_OptionItemDefault : E_INVALIDARG"), 1);
  EXPECT_EQ(list_->put_OptionItemDefault(0, 0, Text("01234567890123456789").get()), S_OK);

  EXPECT_EQ(list_->Flush(), S_OK);
  // The raw offsets check the item arithmetic on its own. Items lie 48 bytes apart, so for item 9
  // the label begins at 27 + 432 = 459 and the input flag is at 45 + 432 = 477, inside the 503
  // bytes of the record.
  const RecordBytes sent = StoredEntry(rec::kWorktypeListEntry, 0);
  EXPECT_EQ(sent.bytes()[27 + 48 * 9], 'C');
  EXPECT_EQ(sent.bytes()[45 + 48 * 9], 1) << "OptionItemInput of item 9";
  EXPECT_EQ(sent.Get("dwSize"), 503u);
  // The same getter that answered 0 before the Flush now answers 1, with no explicit Refresh by
  // the client.
  EXPECT_EQ(list_->get_OptionItemInput(0, 9, &input), S_OK);
  EXPECT_EQ(input, 1);
}

// Zero is kept for "none" in the record, so the property is the stored value minus one: the 1 from
// SetUp reads as index 0.
TEST_F(WorktypeListTest, TheActiveWorktypeIsStoredOneHigher) {
  USHORT active = 0;
  EXPECT_EQ(list_->get_ActiveWorktypeList(&active), S_OK);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(list_->put_ActiveWorktypeList(3), E_INVALIDARG) << "stored 4 > 3 slots";
  // Adding one to 0xFFFF wraps to 0 in 16 bits, so "none" passes the same limit as the real
  // indexes. Reading it back takes one from 0 and gives 0xFFFF again.
  EXPECT_EQ(list_->put_ActiveWorktypeList(0xFFFF), S_OK) << "stored 0";
  EXPECT_EQ(list_->Flush(), S_OK);
  EXPECT_EQ(list_->get_ActiveWorktypeList(&active), S_OK);
  EXPECT_EQ(active, 0xFFFF);
}

// ---- author profiles ------------------------------------------------------------------------

class AuthorProfileTest : public ListsTest {
 protected:
  // Three slots with one in use, and only that one has an author. Raising the count to 2 must fail
  // until entry 1 gets an ID.
  void SetUp() override {
    ListsTest::SetUp();
    Store(RecordBytes(rec::kAuthorProfileListSetting)
              .Set("NumOfMaxAuthorProfileList", 3)
              .Set("NumOfAuthorProfileListEntry", 1)
              .Set("ActiveAuthorProfileListEntry", 1));
    StoreEntries(rec::kAuthorProfileEntry, "AuthorID", {"DRSMITH", "", ""});
    list_ = Make<IVTSPAuthorProfileList2>(vt::vdi::CreateAuthorProfileList);
    ASSERT_TRUE(list_);
  }
  // Folds both outcomes into one string, the ID on S_OK or else the result code in hex, so a test
  // can compare a refused read as simply as a successful one.
  std::string AuthorOf(USHORT entry) {
    vt::unique_bstr text;
    const HRESULT hr = list_->get_authorId(entry, text.put());
    return hr == S_OK ? Utf8(text.get()) : Hex(static_cast<uint32_t>(hr));
  }
  vt::com::com_ptr<IVTSPAuthorProfileList2> list_;
};

TEST_F(AuthorProfileTest, AuthorIdsAreLettersDigitsAndUnderscoresInUpperCase) {
  struct Case {
    const char* id;
    HRESULT hr;
    const char* line;
  };
  // The number in the line tells which rule refused. An empty ID and one of 17 characters share
  // number 2, a forbidden character gives 4, and the entry number checked after the loop gives 1.
  const Case cases[] = {
      {"dr_jones  ", S_OK, nullptr},
      {"DR-JONES", E_INVALIDARG, "CVTSPAuthorProfileList::put_AuthorID() 4 : E_INVALIDARG"},
      {"", E_INVALIDARG, "CVTSPAuthorProfileList::put_AuthorID() 2 : E_INVALIDARG"},
      {"ABCDEFGHIJKLMNOPQ", E_INVALIDARG, "CVTSPAuthorProfileList::put_AuthorID() 2 : E_INVALIDARG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const size_t mark = LogSize();
    EXPECT_EQ(list_->put_authorId(1, Text(c.id).get()), c.hr);
    // Unlike in the worktype names test, a null line makes no claim here: what the accepted put
    // writes to the log is left unchecked.
    if (c.line) {
      EXPECT_THAT(LinesSince(mark), testing::ElementsAre(c.line));
    }
  }
  EXPECT_EQ(list_->put_authorId(3, Text("A").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPAuthorProfileList::put_AuthorID() 1 : E_INVALIDARG"), 1);
  EXPECT_EQ(list_->Set(), S_OK);
  // The accepted "dr_jones  " arrives in upper case and without its trailing blanks. The eight
  // letters are followed by ten zero bytes up to the field's 18, so the refused IDs after it left
  // nothing behind.
  EXPECT_EQ(StoredEntry(rec::kAuthorProfileEntry, 1).BytesOf("AuthorID"), std::string_view("DR_JONES\0\0\0\0\0\0\0\0\0\0", 18));
}

// The author ID is read from the recorder at every get: a put shows only once sent,
// and a failed read answers its code.
TEST_F(AuthorProfileTest, TheAuthorIdIsReadAfresh) {
  EXPECT_EQ(list_->put_authorId(0, Text("DRNEW").get()), S_OK);
  EXPECT_EQ(AuthorOf(0), "DRSMITH");
  EXPECT_EQ(list_->Set(), S_OK);
  EXPECT_EQ(AuthorOf(0), "DRNEW") << "no Refresh in between";
  // Makes the export fail from here until ClearResult. The getter must pass this code on and not
  // fall back to a copy it read earlier.
  P().SetResult("VTSP_VDI_AuthorProfileEntry", kRefused);
  EXPECT_EQ(AuthorOf(0), Hex(kRefused));
  EXPECT_EQ(LogCount("CVTSPAuthorProfileList::get_AuthorID() m_pServiceProvider->VDI_AuthorProfileEntry() : failed " +
                     Hex(kRefused)),
            1);
  // Cleared before the entry number is tested, so that the E_INVALIDARG for entry 3 cannot be
  // confused with a refused read.
  P().ClearResult("VTSP_VDI_AuthorProfileEntry");
  EXPECT_EQ(AuthorOf(3), Hex(E_INVALIDARG));
}

// A count whose profiles are not all named is refused and the previous count kept,
// also when the count does not change.
TEST_F(AuthorProfileTest, EveryProfileInUseNeedsAnAuthor) {
  const std::string line = "CVTSPAuthorProfileList::put_NumOfAuthorProfileListEntry() : E_INVALIDARG";
  // Entry 1 has no author, so a count of 2 is refused by the name rule. The 4 below fails the
  // range check against three slots first, which writes its own line and leaves the counter of
  // this one at 1.
  EXPECT_EQ(list_->put_NumOfAuthorProfileListEntry(2), E_INVALIDARG);
  EXPECT_EQ(LogCount(line), 1);
  EXPECT_EQ(list_->put_NumOfAuthorProfileListEntry(4), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPAuthorProfileList::put_NumOfAuthorProfileListEntry() SetVdiDataWithLim() : failed " +
                     Hex(static_cast<uint32_t>(E_INVALIDARG))),
            1);
  // The index is stored one higher and checked against the pending count, not against the slots as
  // in the worktype list. To activate a new profile a client must name it, raise the count and
  // then set the index, as the next three puts do.
  EXPECT_EQ(list_->put_ActiveAuthorProfileListEntry(1), E_INVALIDARG) << "stored 2 > the pending count 1";
  EXPECT_EQ(list_->put_authorId(1, Text("DRJONES").get()), S_OK);
  EXPECT_EQ(list_->put_NumOfAuthorProfileListEntry(2), S_OK);
  EXPECT_EQ(list_->put_ActiveAuthorProfileListEntry(1), S_OK);
  EXPECT_EQ(list_->Set(), S_OK);
  EXPECT_EQ(Stored(rec::kAuthorProfileListSetting).Get("NumOfAuthorProfileListEntry"), 2u);
  EXPECT_EQ(Stored(rec::kAuthorProfileListSetting).Get("ActiveAuthorProfileListEntry"), 2u);

  // The recorder's own list with an unnamed profile in use: the unchanged count is refused too.
  StoreEntries(rec::kAuthorProfileEntry, "AuthorID", {"DRSMITH", "", ""});
  // The names were changed behind the list's back, so its copies must be read again. The count
  // comes back as 2 while entry 1 is unnamed, and putting that same 2 is then refused.
  EXPECT_EQ(list_->Refresh(), S_OK);
  EXPECT_EQ(list_->put_NumOfAuthorProfileListEntry(2), E_INVALIDARG);
  EXPECT_EQ(LogCount(line), 2);
}

// ---- folder properties ----------------------------------------------------------------------

class FolderPropertyTest : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    // The number of folders comes from this capability record, not from a folder table. It gives
    // entries 0 and 1, so entry 2 is the first invalid one in the tests below.
    Store(RecordBytes(rec::kRecordCoreInfo).Set("NumOfMaxVoiceFolder", 2));
    Store(RecordBytes(rec::kDictationSetting).Set("DSSModeSetting", 1));
    // The high byte is set on purpose. Taken whole, 0x0103 is 259 and would let worktype 4
    // through; its low byte 3 refuses it.
    Store(RecordBytes(rec::kWorkListSetting).Set("NumOfWorktypeListEntry", 0x0103));
    // Each entry has its own version, 310 and 311, so a test can tell which of them get_Version
    // reads.
    for (uint32_t i = 0; i < 2; ++i)
      StoreEntry(i, RecordBytes(rec::kFolderProperty, 310 + i).SetBytes("FolderName", i ? "Folder B" : "Folder A"));
    list_ = Make<IVTSPFolderPropertyList3>(vt::vdi::CreateFolderPropertyList);
    ASSERT_TRUE(list_);
  }
  vt::com::com_ptr<IVTSPFolderPropertyList3> list_;
};

TEST_F(FolderPropertyTest, ThePasswordRulesFollowTheFlag) {
  EXPECT_EQ(list_->put_EncryptionPassward(0, Text("abc").get()), S_OK) << "not encrypted: any length";
  // The flag is checked against the pending password. "abc" was fine while encryption was off, but
  // with three characters it keeps the flag from being turned on.
  EXPECT_EQ(list_->put_EncryptionFlg(0, 1), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::put_EncryptionFlg() 3 : E_INVALIDARG"), 1);
  EXPECT_EQ(list_->put_EncryptionPassward(0, Text("abcd").get()), S_OK);
  EXPECT_EQ(list_->put_EncryptionFlg(0, 1), S_OK);
  // The flag is on only in the pending copy, yet the minimum of four already applies to the next
  // password. The two setters check each other, so a client puts the password first and the flag
  // second.
  EXPECT_EQ(list_->put_EncryptionPassward(0, Text("abc").get()), E_INVALIDARG) << "encrypted: at least 4";
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::put_EncryptionPassward() 4 : E_INVALIDARG"), 1);
  // Seventeen characters, one more than the longest accepted length of sixteen would allow.
  EXPECT_EQ(list_->put_EncryptionPassward(0, Text("0123456789abcdefg").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::put_EncryptionPassward() 2 : E_INVALIDARG"), 1);
  // The two escaped bytes are one character in UTF-8, so the password has four characters and
  // meets the minimum. It is the character rule, number 3, that refuses it.
  EXPECT_EQ(list_->put_EncryptionPassward(0, Text("caf\xc3\xa9").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::put_EncryptionPassward() 3 : E_INVALIDARG"), 1);
  EXPECT_EQ(list_->put_EncryptionPassward(2, Text("abcd").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::put_EncryptionPassward() 1 : E_INVALIDARG"), 1);

  EXPECT_EQ(list_->Set(), S_OK);
  const RecordBytes sent = StoredEntry(rec::kFolderProperty, 0);
  EXPECT_EQ(sent.Get("EncryptionFlg"), 1u);
  EXPECT_EQ(sent.BytesOf("EncryptionPassward").substr(0, 5), std::string_view("abcd\0", 5));
  // Passwords must not reach the log. The accepted ones and the too long one contain "abc", so one
  // search over all lines covers them.
  for (const auto& line : Log()) EXPECT_EQ(line.message.find("abc"), std::string::npos) << line.message;
}

// In the recorder's non-DSS mode no folder is encrypted, whatever it stores.
TEST_F(FolderPropertyTest, TheDssModeGovernsEncryption) {
  StoreEntry(1, RecordBytes(rec::kFolderProperty).SetBytes("FolderName", "Folder B").Set("EncryptionFlg", 1));
  // Loads the flag that was just stored into the list. The later changes of the mode need no such
  // call, because the getter reads the dictation record each time it is asked here.
  ASSERT_EQ(list_->Refresh(), S_OK);
  BYTE flag = 9;
  EXPECT_EQ(list_->get_EncryptionFlg(1, &flag), S_OK);
  EXPECT_EQ(flag, 1);
  Store(RecordBytes(rec::kDictationSetting).Set("DSSModeSetting", 0));
  EXPECT_EQ(list_->get_EncryptionFlg(1, &flag), S_OK);
  EXPECT_EQ(flag, 0);
  // A valid password is put first so that the length rule cannot be what refuses the flag; only
  // the mode is left, and it has its own number 2.
  EXPECT_EQ(list_->put_EncryptionPassward(0, Text("abcd").get()), S_OK);
  EXPECT_EQ(list_->put_EncryptionFlg(0, 1), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::put_EncryptionFlg() 2 : E_INVALIDARG"), 1);
  P().SetResult("VTSP_VDI_DictationSetting", kRefused);
  EXPECT_EQ(list_->get_EncryptionFlg(1, &flag), S_OK);
  EXPECT_EQ(flag, 1) << "an unreadable DSS mode leaves the stored flag";
}

TEST_F(FolderPropertyTest, NamesVersionAndAssignedWorktypes) {
  USHORT n = 0;
  EXPECT_EQ(list_->get_NumOfEntry(&n), S_OK);
  EXPECT_EQ(n, 2);
  ULONG version = 0;
  EXPECT_EQ(list_->get_Version(&version), S_OK);
  EXPECT_EQ(version, 310u) << "entry 0's";

  EXPECT_EQ(list_->put_FolderName(1, Text("").get()), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::put_FolderName() 2 : E_INVALIDARG"), 1);
  EXPECT_EQ(list_->put_FolderName(1, Text("Letters *").get()), S_OK) << "no character rule";
  vt::unique_bstr name;
  // The name put a moment ago is still pending and the getter shows the recorder's. After Set the
  // new name is returned without a Refresh.
  EXPECT_EQ(list_->get_FolderName(1, name.put()), S_OK);
  EXPECT_EQ(Utf8(name.get()), "Folder B") << "what the recorder holds";
  EXPECT_EQ(list_->Set(), S_OK);
  EXPECT_EQ(list_->get_FolderName(1, name.put()), S_OK);
  EXPECT_EQ(Utf8(name.get()), "Letters *");

  // The limit is the low byte of the worktypes in use, read when put.
  EXPECT_EQ(list_->put_AssignedWorkType(0, 3), S_OK);
  EXPECT_EQ(list_->put_AssignedWorkType(0, 4), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::put_AssignedWorkType() SetVdiDataWithLim() : failed 0x80070057"), 1);
  // Value 1 would be within the limit, so the refusal can only come from the failed read of that
  // limit. The setter returns the read's own code instead of E_INVALIDARG.
  P().SetResult("VTSP_VDI_WorkListSetting", kRefused);
  EXPECT_EQ(list_->put_AssignedWorkType(0, 1), kRefused);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::put_AssignedWorkType() m_pServiceProvider->VDI_WorkListSetting() : "
                     "failed " + Hex(kRefused)),
            1);
  BYTE b = 0;
  // Both getters refuse entry 2, but only the delete lock getter writes a line. The count of 0 at
  // the end pins the silent one.
  EXPECT_EQ(list_->get_FolderProperty(2, &b), E_INVALIDARG);
  EXPECT_EQ(list_->get_DeleteLockFlg(2, &b), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::get_DeleteLockFlg() : E_INVALIDARG"), 1);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::get_FolderProperty() : E_INVALIDARG"), 0);
}

// Set sends the folders; Flush then commits them with entry 0 and no record.
TEST_F(FolderPropertyTest, FlushCommitsWithANullRecordAndWithoutFoldersNothingIsSent) {
  // Marked after SetUp, so the reads made while the list was created do not shift the indexes
  // below. For this export the arguments are mode, entry number and record.
  uint32_t mark = Mark();
  EXPECT_EQ(list_->Flush(), S_OK);
  const auto calls = CallsOf("VTSP_VDI_FolderProperty", mark);
  // At least three: one SET for each of the two folders and then the FLUSH. Further calls after
  // them are allowed and not looked at.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].args[0], VDI_MODE_SET);
  EXPECT_EQ(calls[1].args[1], 1u);
  EXPECT_EQ(calls[2].args[0], VDI_MODE_FLUSH);
  EXPECT_EQ(calls[2].args[1], 0u);
  EXPECT_EQ(calls[2].args[2], 0u) << "no record";

  // With no folders there is no entry 0 to take the version from, so get_Version has its own error
  // code, and Set succeeds without calling a record export.
  Store(RecordBytes(rec::kRecordCoreInfo).Set("NumOfMaxVoiceFolder", 0));
  ASSERT_EQ(list_->Refresh(), S_OK);
  ULONG version = 1;
  EXPECT_EQ(list_->get_Version(&version), E_NOINTERFACE);
  EXPECT_EQ(LogCount("CVTSPFolderPropertyList::get_Version() : E_NOINTERFACE"), 1);
  // Marked again because the Refresh above makes calls of its own, which would otherwise count
  // against Set.
  mark = Mark();
  EXPECT_EQ(list_->Set(), S_OK);
  EXPECT_THAT(VdiCallsSince(mark), testing::IsEmpty());
}

// ---- function buttons --------------------------------------------------------------------

class FunctionButtonTest : public ListsTest {
 protected:
  // Builds a new object for a given record version and slider mask, so one test can go through
  // several versions. The records must be stored before Make, since the object takes them from the
  // recorder.
  void Open(ULONG version, uint32_t sliders = 0x5) {
    Store(RecordBytes(rec::kRecordCoreInfo).Set("SupportSliderType", sliders));
    Store(RecordBytes(rec::kFunctionButtonSetting, version).Set("NumOfFunctionButton", 2));
    StoreEntries(rec::kFunctionButtonEntry, nullptr, {"", ""});
    buttons_.reset();  // the object of the last case goes with its owner below
    config_->inners.clear();
    buttons_ = Make<IVTSPFunctionButtonSetting2>(vt::vdi::CreateFunctionButtonSetting);
    ASSERT_TRUE(buttons_);
  }
  vt::com::com_ptr<IVTSPFunctionButtonSetting2> buttons_;
};

TEST_F(FunctionButtonTest, TheFunctionsAButtonTakesDependOnTheRecordVersion) {
  struct Case {
    ULONG version;
    // The setters are declared in the base interface, so the pointer type names that one, calling
    // convention included; it can still be applied to the derived interface pointer in the loop.
    HRESULT (STDMETHODCALLTYPE IVTSPFunctionButtonSetting::*put)(USHORT, BYTE);
    BYTE value;
    HRESULT hr;
  };
  using B = IVTSPFunctionButtonSetting;
  // The accepted sets do not simply grow with the version. At new mode, 16 passes with 301 but
  // neither with 300 nor 302, while 50 passes with 302 and not with 301. Stop mode takes 2 only
  // from the 302 record.
  const Case cases[] = {
      {301, &B::put_FunctionAtNewMode, 16, S_OK},         {302, &B::put_FunctionAtNewMode, 16, E_INVALIDARG},
      {300, &B::put_FunctionAtNewMode, 16, E_INVALIDARG}, {301, &B::put_FunctionAtNewMode, 50, E_INVALIDARG},
      {302, &B::put_FunctionAtNewMode, 50, S_OK},         {302, &B::put_FunctionAtNewMode, 2, E_INVALIDARG},
      {301, &B::put_FunctionAtStopMode, 2, E_INVALIDARG}, {302, &B::put_FunctionAtStopMode, 2, S_OK},
      {301, &B::put_FunctionAtStopMode, 16, S_OK},        {301, &B::put_FunctionAtPlayMode, 12, S_OK},
      {301, &B::put_FunctionAtPlayMode, 3, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " value " << int(c.value));
    Open(c.version);
    EXPECT_EQ((buttons_.get()->*c.put)(1, c.value), c.hr);
  }
  // The log runs on across the reopened objects, so these are totals over the table: four refusals
  // at new mode, one at stop mode and one at play mode.
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_FunctionAtNewMode() : E_INVALIDARG"), 4);
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_FunctionAtStopMode() 2 : E_INVALIDARG"), 1);
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_FunctionAtPlayMode() 2 : E_INVALIDARG"), 1);
  EXPECT_EQ(buttons_->put_FunctionAtPlayMode(2, 0), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_FunctionAtPlayMode() 1 : E_INVALIDARG"), 1);
}

TEST_F(FunctionButtonTest, TheRecordModeFunctionsReadTheRecordersOtherSettings) {
  Open(302);
  // Taken after Open, whose own reads would otherwise count. With version 302 function 3 is
  // refused on the version alone, before the display record is asked for.
  const uint32_t mark = Mark();
  EXPECT_EQ(buttons_->put_FunctionAtRecMode(0, 3), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_FunctionAtRecMode() DISPLAY : E_INVALIDARG"), 1);
  EXPECT_THAT(VdiCallsSince(mark), testing::IsEmpty()) << "no further read";

  Open(301);
  Store(RecordBytes(rec::kAdvancedDisplaySetting).Set("LowerAreaLockSetting", 1));
  EXPECT_EQ(buttons_->put_FunctionAtRecMode(0, 3), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_FunctionAtRecMode() 3 : E_INVALIDARG"), 1);
  // The object is not reopened and not refreshed. That the same put now succeeds shows that the
  // lock is read at each put.
  Store(RecordBytes(rec::kAdvancedDisplaySetting).Set("LowerAreaLockSetting", 0));
  EXPECT_EQ(buttons_->put_FunctionAtRecMode(0, 3), S_OK);

  Store(RecordBytes(rec::kDictationSetting).Set("DSSModeSetting", 0));
  EXPECT_EQ(buttons_->put_FunctionAtRecMode(1, 11), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_FunctionAtRecMode() 2 : E_INVALIDARG"), 1);
  P().SetResult("VTSP_VDI_DictationSetting", kRefused);
  EXPECT_EQ(buttons_->put_FunctionAtRecMode(1, 11), S_OK) << "an unreadable dictation record allows it";
  EXPECT_EQ(buttons_->put_FunctionAtRecMode(1, 4), E_INVALIDARG);
  // The count of two is made up of function 3 under the display lock and function 4 here; both
  // refusals share the number 3.
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_FunctionAtRecMode() 3 : E_INVALIDARG"), 2);

  // After the write-back, a stored display or DSS function is read afresh.
  P().ClearResult("VTSP_VDI_DictationSetting");
  ASSERT_EQ(buttons_->Flush(), S_OK);
  // Entry 1 held 11, a function that depends on the DSS mode. The 2 is stored behind the object's
  // back and without a Refresh, so only a new read of the recorder can return it.
  StoreEntry(1, RecordBytes(rec::kFunctionButtonEntry).Set("FunctionAtRecMode", 2));
  BYTE f = 0;
  EXPECT_EQ(buttons_->get_FunctionAtRecMode(1, &f), S_OK);
  EXPECT_EQ(f, 2) << "read afresh";
  EXPECT_EQ(buttons_->get_FunctionAtRecMode(5, &f), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::get_FunctionAtRecMode() : E_INVALIDARG"), 0);
}

TEST_F(FunctionButtonTest, ButtonIdsAndSliderTypes) {
  // The mask 0x5 has bits 0 and 2 set. Slider type 2 is therefore accepted and type 1, whose bit
  // is clear, is refused.
  Open(302, 0x5);
  EXPECT_EQ(buttons_->put_ButtonID(0, 1), S_OK);
  EXPECT_EQ(buttons_->put_ButtonID(0, 0), E_INVALIDARG);
  EXPECT_EQ(buttons_->put_ButtonID(0, 32), S_OK);
  EXPECT_EQ(buttons_->put_ButtonID(2, 1), E_INVALIDARG);
  // Two puts were refused by now, ID 0 and entry 2, yet only one line of this text is expected.
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_ButtonID() : E_INVALIDARG"), 1);
  EXPECT_EQ(buttons_->put_SlideButtonTypeSetting(2), S_OK);
  EXPECT_EQ(buttons_->put_SlideButtonTypeSetting(1), E_INVALIDARG);
  EXPECT_EQ(buttons_->put_RecButtonModeSetting(2), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPFunctionButtonSetting::put_RecButtonModeSetting() SetVdiDataWithLimEx2() : failed "
                     "0x80070057"),
            1);
  EXPECT_EQ(buttons_->Set(), S_OK);
  // The later accepted ID replaces the pending 1, and the refused puts in between and after leave
  // it alone.
  EXPECT_EQ(StoredEntry(rec::kFunctionButtonEntry, 0).Get("ButtonID"), 32u);
  EXPECT_EQ(StoredEntry(rec::kFunctionButtonEntry, 0).Get("dwSize"), 9u);
  EXPECT_EQ(Stored(rec::kFunctionButtonSetting).Get("SlideButtonTypeSetting"), 2u);
}

// ---- customizable buttons -------------------------------------------------------------------

class CustomizeButtonTest : public ListsTest {
 protected:
  // Two buttons with different IDs, so a mix-up of entries would show, and a push function on the
  // first only.
  void SetUp() override {
    ListsTest::SetUp();
    Store(RecordBytes(rec::kCustomButtonInfo).Set("NumOfCustomizeEnableButton", 2));
    StoreEntry(0, RecordBytes(rec::kCustomButtonInfoRecord).Set("ButtonID", 5).Set("ShortPush", 3));
    StoreEntry(1, RecordBytes(rec::kCustomButtonInfoRecord).Set("ButtonID", 6));
    buttons_ = Make<IVTSPCustomizeButtonInfo2>(vt::vdi::CreateCustomizeButtonInfo);
    ASSERT_TRUE(buttons_);
  }
  vt::com::com_ptr<IVTSPCustomizeButtonInfo2> buttons_;
};

TEST_F(CustomizeButtonTest, FunctionCodesAndButtonIds) {
  struct Case {
    BYTE value;
    HRESULT hr;
  };
  // The values sit at the edges of the accepted codes: 9 passes and 10 does not, 19 is refused, 25
  // passes and 26 does not, 38 passes and 39 does not. The test below sends 20, the first code
  // after the gap.
  for (const Case& c : {Case{9, S_OK}, Case{10, E_INVALIDARG}, Case{19, E_INVALIDARG}, Case{25, S_OK},
                        Case{26, E_INVALIDARG}, Case{38, S_OK}, Case{39, E_INVALIDARG}}) {
    EXPECT_EQ(buttons_->put_ShortPush(0, c.value), c.hr) << int(c.value);
  }
  EXPECT_EQ(LogCount("CVTSPCustomizeButtonInfo::put_ShortPush() : E_INVALIDARG"), 4);
  EXPECT_EQ(buttons_->put_UsbMode2(2, 1), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPCustomizeButtonInfo::put_UsbMode2() : E_INVALIDARG"), 1);
  const size_t mark = LogSize();
  // The setter refuses a bad entry number silently, while the getter at the end of this test
  // writes a line for the same mistake.
  EXPECT_EQ(buttons_->put_ButtonID(2, 1), E_INVALIDARG);
  EXPECT_THAT(LinesSince(mark), testing::IsEmpty());
  // ID 0 is accepted here, unlike for the function buttons, where it is refused.
  EXPECT_EQ(buttons_->put_ButtonID(0, 0), S_OK);
  EXPECT_EQ(buttons_->put_ButtonID(0, 23), E_INVALIDARG);
  USHORT id = 0;
  EXPECT_EQ(buttons_->get_ButtonID(2, &id), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPCustomizeButtonInfo::get_ButtonID() : E_INVALIDARG"), 1);
}

// The entries are written with dwSize 10, and the table export follows them with no record.
TEST_F(CustomizeButtonTest, TheTableIsSentWithoutRecordAfterTheEntries) {
  USHORT id = 0;
  EXPECT_EQ(buttons_->get_ButtonID(0, &id), S_OK);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(buttons_->put_ShortPush(1, 20), S_OK);
  const uint32_t mark = Mark();
  EXPECT_EQ(buttons_->Set(), S_OK);
  const auto table = CallsOf("VTSP_VDI_CustomButtonInfo", mark);
  // Exactly one call for the whole table, however many entries were sent. This export takes no
  // entry number, so its record is the second argument, not the third as for the folders.
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].args[0], VDI_MODE_SET);
  EXPECT_EQ(table[0].args[1], 0u) << "no record";
  // Only ShortPush was put on entry 1. The ID 6 from SetUp must arrive with it, because the entry
  // is sent as a whole record.
  const RecordBytes sent = StoredEntry(rec::kCustomButtonInfoRecord, 1);
  EXPECT_EQ(sent.Get("dwSize"), 10u);
  EXPECT_EQ(sent.Get("ShortPush"), 20u);
  EXPECT_EQ(sent.Get("ButtonID"), 6u);
}

}  // namespace
}  // namespace vtlists
