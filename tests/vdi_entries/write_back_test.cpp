// What every entry class sends to the recorder, seen in the plug-in's call log: Set
// and Flush send the entries of the write range with VDI_MODE_SET in ascending order,
// then the header (Set: VDI_MODE_SET; Flush: VDI_MODE_FLUSH and a re-read of the header
// and every slot); the count decides the range only where the class says so. After a
// read in which one entry failed, that entry is sent as the empty text, and the
// entries after it were read all the same.
#include <algorithm>

#include "entry_classes.h"

namespace vtentries {
namespace {

struct WriteBackCase {
  const EntryClass* cls;
  uint32_t count;            // put before the write-back
  std::vector<int> written;  // the entry numbers Set and Flush send, in this order
  uint32_t slots;            // the slots a re-read reads
  int partial;               // an entry of the write range whose read fails once
};

const WriteBackCase kWriteBackCases[] = {
    {&kCommentTable, 2, {0, 1}, 64, 1},
    {&kFolderTable, 2, {0, 1}, 5, 1},
    {&kAuthorTable, 3, {0, 1, 2}, 10, 1},
    {&kWorktypeTable, 2, {0, 1}, 5, 1},
    {&kOptionItemTable, 3, {0, 1, 2, 3}, 4, 1},  // every slot, whatever the count
    {&kGreetingTable, 2, {0, 1, 2}, 3, 1},       // every slot, whatever the count
    {&kOptionNameTable, 3, {0, 1, 2}, 4, 1},     // the pending count
};

std::vector<std::string> EntryWrites(const WriteBackCase& row, const std::string& headerMode) {
  std::vector<std::string> out;
  for (int i : row.written) out.push_back(std::string(row.cls->entryExport) + " set " + std::to_string(i));
  out.push_back(std::string(row.cls->tableExport) + " " + headerMode);
  return out;
}

class WriteBack : public EntriesTest {};

TEST_F(WriteBack, EachClassSendsItsWriteRangeInOrderThenTheHeaderAndReReadsAfterFlush) {
  for (const WriteBackCase& row : kWriteBackCases) {
    const EntryClass& c = *row.cls;
    SCOPED_TRACE(c.name);
    com_ptr<IDispatch> object = Object(c);
    ASSERT_TRUE(object);
    const std::string before = c.show(object.get(), c.firstEntry);
    ASSERT_EQ(vttest::PutNumber(object.get(), c.countProperty, row.count), S_OK);
    ASSERT_EQ(c.edit(object.get(), c.firstEntry), S_OK);
    EXPECT_EQ(c.show(object.get(), c.firstEntry), before) << "a put shows only after the next read";

    StartCalls();
    ASSERT_EQ(CallMethod(object.get(), "Set"), S_OK);
    EXPECT_EQ(Writes(), EntryWrites(row, "set"));
    const std::vector<Call> set = Calls();
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(set.front().payload, c.editedPayload);
    EXPECT_EQ(c.show(object.get(), c.firstEntry), before) << "Set reads nothing back";

    StartCalls();
    ASSERT_EQ(CallMethod(object.get(), "Flush"), S_OK);
    EXPECT_EQ(Writes(), EntryWrites(row, "flush"));
    // The re-read after the header: the header, then every slot.
    std::vector<std::string> reads;
    const std::vector<Call> flush = Calls();
    const auto header = std::find_if(flush.begin(), flush.end(), [](const Call& k) { return k.mode == "flush"; });
    ASSERT_NE(header, flush.end());
    for (auto it = header + 1; it != flush.end(); ++it) reads.push_back(it->Short());
    std::vector<std::string> expected{std::string(c.tableExport) + " get"};
    for (uint32_t i = 0; i < row.slots; ++i)
      expected.push_back(std::string(c.entryExport) + " get " + std::to_string(c.firstEntry + i));
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(c.show(object.get(), c.firstEntry), "EDIT");

    // One entry fails to read: the read goes on, and that entry goes back empty.
    Sim("fail " + std::string(vte2e::kRecorderSerial) + " " + c.entryExport + " get E_FAIL --entry " +
        std::to_string(row.partial) + " --times 1");
    StartCalls();
    ASSERT_EQ(CallMethod(object.get(), "Refresh"), S_OK);
    const std::vector<Call> refresh = Calls();
    ASSERT_EQ(refresh.size(), row.slots + 1);
    EXPECT_EQ(refresh[1 + row.partial].result, "0x80004005");
    EXPECT_EQ(refresh.back().result, "0x00000000") << "the entries after the failed one are read";
    StartCalls();
    ASSERT_EQ(CallMethod(object.get(), "Set"), S_OK);
    const std::vector<Call> resent = Calls();
    const auto failed = std::find_if(resent.begin(), resent.end(), [&](const Call& k) {
      return k.exportName == c.entryExport && k.entry == row.partial;
    });
    ASSERT_NE(failed, resent.end());
    EXPECT_EQ(failed->payload, "\"\"");
    ASSERT_EQ(CallMethod(object.get(), "Refresh"), S_OK);  // drop what Set staged
  }
}

}  // namespace
}  // namespace vtentries
