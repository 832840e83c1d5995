// File handles, folders, move/copy/delete and directory search.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/platform_kernel/temp_folder.h"

namespace {

// Exercises the file API against real files in a temporary folder that each test gets for itself.
// KernelFiles supplies that folder and stops a test whose folder could not be made. KernelFind
// builds on it with a fixed set of names and turns a directory search into a list or a set that
// tests can compare. Most checks pair a call's result with the last error, which must be read
// before another call can replace it.
class KernelFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp.Path().empty()); }
  TempFolder temp;
};

// One row of the CreateFileW table: the starting state of the file and what must be true after the
// call. An empty contentAfter means an empty file, which differs from nullptr, no file at all.
struct DispositionCase {
  const char* name;
  DWORD disposition;
  bool existsBefore;
  bool succeeds;
  long lastError;           // -1: Windows does not define it for this case
  const char* contentAfter; // nullptr: no file afterwards
};

// Runs each disposition with the file present and absent. The rows differ in three ways: whether
// the open succeeds, whether the old content survives, and whether a successful open still reports
// ERROR_ALREADY_EXISTS.
TEST_F(KernelFiles, CreateFileHonoursEachDisposition) {
  const DispositionCase cases[] = {
      {"CREATE_NEW on existing", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {"CREATE_NEW on missing", CREATE_NEW, false, true, -1, ""},
      {"CREATE_ALWAYS on existing", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {"CREATE_ALWAYS on missing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {"OPEN_EXISTING on existing", OPEN_EXISTING, true, true, -1, "old"},
      {"OPEN_EXISTING on missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"OPEN_ALWAYS on existing", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {"OPEN_ALWAYS on missing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {"TRUNCATE_EXISTING on existing", TRUNCATE_EXISTING, true, true, -1, ""},
      {"TRUNCATE_EXISTING on missing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  int index = 0;
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own file, case0.bin, case1.bin and so on, so no row sees what an earlier
    // one left behind.
    VtString path = temp / VtFromUtf8("case" + std::to_string(index++) + ".bin");
    if (c.existsBefore) {
      ASSERT_TRUE(TempFolder::WriteFile(path, "old"));
    }
    // A marker value that no row expects. For CREATE_ALWAYS on a missing file the table wants
    // ERROR_SUCCESS, so the call has to clear the error itself; without the marker an untouched 0
    // would pass.
    SetLastError(12345);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, c.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Saved at once, since the checks and CloseHandle below may change the last error.
    DWORD error = GetLastError();
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.succeeds);
    if (c.lastError >= 0) {
      EXPECT_EQ(error, static_cast<DWORD>(c.lastError));
    }
    // The handle has write access, so it is closed before the content is read back; a reader that
    // does not share writing would otherwise be refused.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (c.contentAfter) {
      EXPECT_EQ(TempFolder::ReadFile(path), c.contentAfter);
    } else {
      EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    }
  }
}

// Separates the two "not found" errors. A missing parent folder gives ERROR_PATH_NOT_FOUND, while
// a missing name in an existing folder gives ERROR_FILE_NOT_FOUND. Even CREATE_ALWAYS does not
// create the folder.
TEST_F(KernelFiles, MissingFolderIsPathNotFound) {
  VtString path = temp / W("no-such-folder\\file.txt");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW((temp / W("missing.txt")).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Follows a single file position through the whole test, so each step depends on the one before.
// Inserting a read or a seek shifts the later expectations.
TEST_F(KernelFiles, ReadWriteSeekAndSize) {
  VtString path = temp / W("data.bin");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &count, nullptr));
  EXPECT_EQ(count, 11u);
  // Starts at a nonzero value so that the check proves GetFileSize wrote the high half.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(file, &high), 11u);
  EXPECT_EQ(high, 0u);

  // Offset 6 is the "w" of "hello world". Reading 5 bytes returns "world" and leaves the position
  // at 11, the end, so the next read gets 0 bytes.
  EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, 5, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "world");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(count, 0u) << "end of file reads nothing and succeeds";

  // Counted from the end, 11 - 5 = 6. The next line moves back by 6 from there to 0.
  EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(file, -6, nullptr, FILE_CURRENT), 0u);
  // With a high part supplied, the distance is a 64-bit value, and the same variable returns the
  // high half of the new position.
  LONG distanceHigh = 0;
  EXPECT_EQ(SetFilePointer(file, 3, &distanceHigh, FILE_CURRENT), 3u);
  EXPECT_EQ(distanceHigh, 0);
  // From position 3, moving back 10 would land at -7, before the start of the file, so the seek is
  // refused.
  EXPECT_EQ(SetFilePointer(file, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(NO_ERROR));
  // The position is still 3, where "hello world" continues with "lo".
  ASSERT_TRUE(ReadFile(file, buffer, 2, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "lo") << "a refused seek leaves the position";

  EXPECT_TRUE(FlushFileBuffers(file));
  FILETIME created{}, accessed{}, written{};
  ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
  SYSTEMTIME writtenTime{}, now{};
  // The write time is converted to a calendar date and compared by year only, which is enough to
  // expose a wrong epoch or tick unit.
  ASSERT_TRUE(FileTimeToSystemTime(&written, &writtenTime));
  GetSystemTime(&now);
  EXPECT_EQ(writtenTime.wYear, now.wYear);
  EXPECT_TRUE(CloseHandle(file));
}

// The rights asked for at opening decide what a handle can do, whatever the file itself would
// permit. Each half tries the operation its handle was not opened for, and the last line checks
// that the refused write left no trace.
TEST_F(KernelFiles, AccessModesAreEnforced) {
  VtString path = temp / W("modes.txt");
  ASSERT_TRUE(TempFolder::WriteFile(path, "abc"));
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Preset to 99 so the check below shows that a failed write resets the count to 0.
  DWORD count = 99;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(count, 0u);
  CloseHandle(reader);

  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char c;
  EXPECT_FALSE(ReadFile(writer, &c, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(writer);
  EXPECT_EQ(TempFolder::ReadFile(path), "abc");
}

// Writes and reads the same file through paths that mix the separators in opposite ways, so both
// spellings must lead to one folder.
TEST_F(KernelFiles, BothSeparatorsWork) {
  ASSERT_TRUE(CreateDirectoryW((temp / W("outer")).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((temp / W("outer/inner")).c_str(), nullptr));
  ASSERT_TRUE(TempFolder::WriteFile(temp / W("outer\\inner/file.txt"), "x"));
  EXPECT_EQ(TempFolder::ReadFile(temp / W("outer/inner\\file.txt")), "x");
  DWORD attributes = GetFileAttributesW((temp / W("outer\\inner")).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Takes one folder through its life: creation, refused creation, refused removal while it holds a
// file, and removal once it is empty. The order matters, as each refusal relies on the state left
// by the step before.
TEST_F(KernelFiles, FoldersAreCreatedOneLevelAtATime) {
  VtString folder = temp / W("level1");
  // Only the last part of a path is created, so the missing parent is an error and is not made on
  // the way.
  EXPECT_FALSE(CreateDirectoryW((temp / W("missing\\level2")).c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  ASSERT_TRUE(TempFolder::WriteFile(folder + VT_PATH_SEPARATOR + W("f.txt"), "1"));
  EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(DeleteFileW(folder.c_str())) << "DeleteFile does not remove folders";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileW((folder + VT_PATH_SEPARATOR + W("f.txt")).c_str()));
  EXPECT_FALSE(DeleteFileW((folder + VT_PATH_SEPARATOR + W("f.txt")).c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Tries the same move first without and then with MOVEFILE_REPLACE_EXISTING. The refused move must
// leave both files as they were, because the second attempt needs them.
TEST_F(KernelFiles, MoveReplacesOnlyWhenAsked) {
  VtString source = temp / W("source.txt"), target = temp / W("target.txt");
  ASSERT_TRUE(TempFolder::WriteFile(source, "new"));
  ASSERT_TRUE(TempFolder::WriteFile(target, "old"));
  EXPECT_FALSE(MoveFileExW(source.c_str(), target.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(TempFolder::ReadFile(source), "new");
  EXPECT_EQ(TempFolder::ReadFile(target), "old");

  EXPECT_TRUE(MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(TempFolder::ReadFile(target), "new");
  EXPECT_EQ(GetFileAttributesW(source.c_str()), INVALID_FILE_ATTRIBUTES);
  // The source went away with the successful move, so repeating it reports the missing source,
  // even though the target exists.
  EXPECT_FALSE(MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(KernelFiles, CopyKeepsTheSourceAndHonoursFailIfExists) {
  VtString source = temp / W("a.txt"), target = temp / W("b.txt");
  // The source is 100003 bytes with a distinct tail, so a copy that stops early or loses its last
  // block does not compare equal.
  ASSERT_TRUE(TempFolder::WriteFile(source, std::string(100000, 'q') + "end"));
  ASSERT_TRUE(TempFolder::WriteFile(target, "old"));
  EXPECT_FALSE(CopyFileW(source.c_str(), target.c_str(), TRUE));
  // A refused copy reports ERROR_FILE_EXISTS, whereas a refused move reports ERROR_ALREADY_EXISTS.
  // Callers that tell the errors apart need both.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(TempFolder::ReadFile(target), "old");
  EXPECT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE));
  EXPECT_EQ(TempFolder::ReadFile(target), std::string(100000, 'q') + "end");
  EXPECT_EQ(TempFolder::ReadFile(source), std::string(100000, 'q') + "end");

  EXPECT_FALSE(CopyFileW(source.c_str(), source.c_str(), FALSE)) << "a file is not copied onto itself";
  // The content is read again because a self-copy that emptied its target first would have
  // destroyed the source.
  EXPECT_EQ(TempFolder::ReadFile(source), std::string(100000, 'q') + "end");
  EXPECT_FALSE(CopyFileW((temp / W("missing")).c_str(), target.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The convention: on success the result is the length without the terminator; if the buffer is too
// small, it is the size needed with the terminator. A path of 5 characters gives 5 in the first
// case and 6 in the second.
TEST(KernelFolders, TempAndCurrentFolderFollowTheBufferConvention) {
  WCHAR buffer[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, buffer);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  EXPECT_TRUE(buffer[length - 1] == W('\\') || buffer[length - 1] == W('/')) << "ends with a separator";
  WCHAR small[2];
  EXPECT_EQ(GetTempPathW(2, small), length + 1) << "too small: the size needed, terminator included";

  length = GetCurrentDirectoryW(MAX_PATH, buffer);
  ASSERT_GT(length, 0u);
  // A null buffer of size 0 is the usual way to ask for the size before allocating.
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), length + 1);
  DWORD attributes = GetFileAttributesW(buffer);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// ---- directory search --------------------------------------------------------------

class KernelFind : public KernelFiles {
 protected:
  // The names cover what the patterns must distinguish: upper and lower case, an extension in
  // capitals, a name with no dot, a literal underscore and a folder. The sizes 3 and 5 are checked
  // later, so changing a name or content here changes expectations in several tests.
  void SetUp() override {
    KernelFiles::SetUp();
    ASSERT_TRUE(TempFolder::WriteFile(temp / W("b.txt"), "abc"));
    ASSERT_TRUE(TempFolder::WriteFile(temp / W("A.txt"), ""));
    ASSERT_TRUE(TempFolder::WriteFile(temp / W("c.TXT"), "12345"));
    ASSERT_TRUE(TempFolder::WriteFile(temp / W("readme"), "r"));
    ASSERT_TRUE(TempFolder::WriteFile(temp / W("a_b.dat"), ""));
    ASSERT_TRUE(TempFolder::WriteFile(temp / W("ab.dat"), ""));
    ASSERT_TRUE(CreateDirectoryW((temp / W("Dir")).c_str(), nullptr));
  }

  // Names in the order the search gives them, with their find data; `error` gets the
  // last error of a failed FindFirstFileW.
  std::vector<std::pair<std::string, WIN32_FIND_DATAW>> Find(VtStringView pattern, DWORD* error = nullptr) {
    std::vector<std::pair<std::string, WIN32_FIND_DATAW>> found;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((temp / pattern).c_str(), &data);
    // A failed search has no handle to close, so the error is recorded and an empty list goes
    // back.
    if (find == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return found;
    }
    // FindFirstFileW has already filled data with the first match, so the entry is stored before
    // the next one is requested.
    do found.emplace_back(VtToUtf8(data.cFileName), data);
    while (FindNextFileW(find, &data));
    // The loop also ends on a real failure; this check makes sure that it ended because the
    // entries ran out.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    return found;
  }

  // For tests that care only about which names match. The set drops the search order, so order
  // checks have to use Find.
  std::set<std::string> Names(VtStringView pattern) {
    std::set<std::string> names;
    for (auto& entry : Find(pattern)) names.insert(entry.first);
    return names;
  }
};

TEST_F(KernelFind, WildcardsMatchWithoutRegardToCase) {
  using Set = std::set<std::string>;
  // "*.*" also returns "Dir" and "readme", which contain no dot, as well as "." and "..". A
  // pattern without wildcards, such as "dir", finds the one entry and returns its stored spelling,
  // "Dir".
  const struct {
    const char* pattern;
    Set expected;
  } cases[] = {
      {"*.txt", Set{"A.txt", "b.txt", "c.TXT"}},
      {"?.TXT", Set{"A.txt", "b.txt", "c.TXT"}},
      {"B*", Set{"b.txt"}},
      {"*_*", Set{"a_b.dat"}},
      {"r??dm?", Set{"readme"}},
      {"*.*", Set{".", "..", "A.txt", "a_b.dat", "ab.dat", "b.txt", "c.TXT", "Dir", "readme"}},
      {"dir", Set{"Dir"}},
      {"A.TXT", Set{"A.txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(VtFromUtf8(c.pattern)), c.expected) << c.pattern;
}

// An existing folder without a match and a missing folder both give an empty list, so only the
// last error tells them apart.
TEST_F(KernelFind, NoMatchAndMissingFolderAreTold) {
  DWORD error = 0;
  EXPECT_TRUE(Find(W("nothing*"), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Reset so that the second check cannot pass on a value left from the first search.
  error = 0;
  EXPECT_TRUE(Find(W("nofolder\\*"), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(KernelFind, EntriesCarryAttributesAndSizes) {
  auto entries = Find(W("*"));
  // An unknown name records a failure and yields zeroed data, so the remaining checks run without
  // dereferencing the end iterator.
  auto entry = [&](const std::string& name) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
    EXPECT_NE(it, entries.end()) << name;
    return it == entries.end() ? WIN32_FIND_DATAW{} : it->second;
  };
  WIN32_FIND_DATAW b = entry("b.txt");
  EXPECT_EQ(b.nFileSizeLow, 3u);
  EXPECT_EQ(b.nFileSizeHigh, 0u);
  EXPECT_FALSE(b.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(entry("c.TXT").nFileSizeLow, 5u);
  EXPECT_TRUE(entry("Dir").dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(entry(".").dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  SYSTEMTIME written{}, now{};
  // The search reports times as FILETIME in UTC, so the comparison uses GetSystemTime and not the
  // local time.
  ASSERT_TRUE(FileTimeToSystemTime(&b.ftLastWriteTime, &written));
  GetSystemTime(&now);
  EXPECT_EQ(written.wYear, now.wYear);
}

#ifndef _WIN32
// The listing order is this platform's promise (NTFS order), not the Windows API's.
TEST_F(KernelFind, EntriesComeInNtfsNameOrder) {
  std::vector<std::string> names;
  // Uses Find because the set from Names would sort the entries and hide the order under test.
  for (auto& entry : Find(W("*"))) names.push_back(entry.first);
  // Upper-cased comparison puts "_" (0x5F) after the letters: "ab" before "a_b".
  EXPECT_EQ(names,
            (std::vector<std::string>{".", "..", "A.txt", "ab.dat", "a_b.dat", "b.txt", "c.TXT", "Dir", "readme"}));
}

// A search handle is accepted by the general CloseHandle. Afterwards the search must really be
// over, so continuing it fails with ERROR_INVALID_HANDLE.
TEST_F(KernelFind, FindHandleClosesWithCloseHandleToo) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((temp / W("*")).c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(find));
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
#endif

}  // namespace
