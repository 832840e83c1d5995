// DSS header fields through IVTSPStorageOperation3 on our file-access library, end
// to end: the conversions of the storage object, the library's handles and the
// header written back to the file.
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "standins/vtcfasv/dss/dss_file.h"
#include "storage_fixture.h"

namespace vtstorage {
namespace {

namespace dss = vtcf::dss;

// Runs the DSS members of the storage object against real files in a test folder and checks both
// the returned values and the bytes on disk. The fixture writes a file from FullHeader() and
// obtains the interface from the storage object; tests open the file with Open(), work through the
// handle and close it. OnDisk() and ReadFile() bypass the interface, so an edit is confirmed by
// the file and not by the object that made it. MakeArray() builds the VARIANT arrays that list
// setters take, and UInts() and Texts() unpack those that list getters return.
constexpr HRESULT kBounds = static_cast<HRESULT>(0x8000000Bu);
// The literals exceed a signed 32-bit HRESULT, hence the casts. The 0x8007 prefix marks a Win32
// error code in the low word: 0x32 is 50, and 0x490 below is 1168.
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80070032u);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);

// A header with every field set, on a file of its own (no audio: the header work
// does not read it).
dss::Header FullHeader() {
  // EveryFieldReadsWhatTheHeaderHolds lists these values again as its expectations, and the
  // capacity checks count on three marks and two comments, so a change here has to be carried
  // through there.
  dss::Header h;
  h.author = "ALICE";
  h.typist = "BOB";
  h.workType = "LETTER";
  h.notes = "call back";
  h.jobNumber = 42;
  h.priorityLevel = 3;
  // 61 seconds, in agreement with the start 05:06:07 and the end 05:07:08 below.
  h.lengthMs = 61000;
  h.recordStart = {2025, 3, 4, 5, 6, 7};
  h.recordEnd = {2025, 3, 4, 5, 7, 8};
  h.objectWord = 0x1234;
  h.processWord = 0x55;
  h.statusWord = 7;
  h.attributeFlag = 1;
  h.dssStatus = 2;
  h.priorityStatus = 1;
  h.playbackPosition = 1500;
  h.indexMarks = {100, 200, 300};
  h.verbalComments = {{1000, 2000}, {5000, 5500}};
  h.optionItems = {{"Client", "ACME"}, {"Case", "7"}};
  return h;
}

void WriteHeader(const fs::path& path, const dss::Header& h) {
  // The 64 zero bytes after the header stay in the file; ClosedHandleFailsEveryMember relies on
  // them when it compares the file size.
  std::vector<uint8_t> bytes(h.HeaderSize() + 64, 0);
  ASSERT_EQ(dss::Serialize(h, bytes.data()), VTCF_S_OK);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before a test opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Goes through the platform's own conversion, so an expected date is rounded the way the platform
// rounds it. Fields not set here, such as the milliseconds, are zero.
DATE Date(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  SYSTEMTIME st = {};
  st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s;
  DATE date = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(&st, &date));
  return date;
}

// Returns as many elements as the array has, not as many as a count reports, which is how zero
// padding becomes visible to the tests. On a wrong type it reports and returns early, because
// V_ARRAY would then read another union member as a pointer.
std::vector<ULONG> UInts(const VARIANT& v) {
  EXPECT_EQ(V_VT(&v), VT_ARRAY | VT_UI4);
  if (V_VT(&v) != (VT_ARRAY | VT_UI4)) return {};
  const auto* p = static_cast<const ULONG*>(V_ARRAY(&v)->pvData);
  return std::vector<ULONG>(p, p + V_ARRAY(&v)->rgsabound[0].cElements);
}
std::vector<std::string> Texts(const VARIANT& v) {
  EXPECT_EQ(V_VT(&v), VT_ARRAY | VT_BSTR);
  if (V_VT(&v) != (VT_ARRAY | VT_BSTR)) return {};
  std::vector<std::string> out;
  for (ULONG i = 0; i < V_ARRAY(&v)->rgsabound[0].cElements; ++i)
    out.push_back(VtToUtf8(static_cast<BSTR*>(V_ARRAY(&v)->pvData)[i]));
  return out;
}
// A VARIANT holding a new one-dimensional array of `type` with `values` (as 32-bit
// numbers) or `texts`.
void MakeArray(VARIANT* v, VARTYPE type, const std::vector<ULONG>& values, const std::vector<std::string>& texts = {}) {
  VariantInit(v);
  const ULONG n = type == VT_BSTR ? static_cast<ULONG>(texts.size()) : static_cast<ULONG>(values.size());
  SAFEARRAY* a = SafeArrayCreateVector(type, 0, n);
  ASSERT_NE(a, nullptr);
  // pvData is written directly, as 32-bit elements unless the type is VT_BSTR. A type of another
  // width may therefore be built only with an empty value list, as the byte case does.
  for (ULONG i = 0; i < n; ++i) {
    if (type == VT_BSTR)
      static_cast<BSTR*>(a->pvData)[i] = SysAllocString(VtFromUtf8(texts[i]).c_str());
    else
      static_cast<ULONG*>(a->pvData)[i] = values[i];
  }
  // From here the VARIANT owns the array, and clearing it frees the array together with its
  // strings.
  V_VT(v) = VT_ARRAY | type;
  V_ARRAY(v) = a;
}

// dss_ is a second interface of the same storage object as storage_, which is why a transfer
// started on storage_ can refuse calls on dss_. file_ is rebuilt for each test, so edits do not
// carry over.
class DssTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // A fatal assertion in the base SetUp() leaves only that function, so the failure has to be
    // asked for before storage_ is used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(storage_->QueryInterface(iid_of<IVTSPStorageOperation3>, dss_.put_void()), S_OK);
    file_ = pc_ / "DS0001.DSS";
    WriteHeader(file_, FullHeader());
  }
  void TearDown() override {
    dss_ = nullptr;
    StorageTest::TearDown();
  }
  // Handles are not closed for the caller; the test that opens one closes it. Zero stands for no
  // handle, so a successful open must give another value.
  ULONG Open(const fs::path& path) {
    ULONG handle = 0;
    Bstr name(path);
    EXPECT_EQ(dss_->NtDssOpenFile(&handle, name.get()), S_OK) << path;
    EXPECT_NE(handle, 0u);
    return handle;
  }
  // Reads file_ without a handle, often while the test still has one open, so it shows that a
  // setter writes at the call and not at the close.
  dss::Header OnDisk() {
    dss::Header h;
    EXPECT_EQ(dss::ReadHeaderFile(file_, &h), VTCF_S_OK);
    return h;
  }

  com_ptr<IVTSPStorageOperation3> dss_;
  fs::path file_;
};

TEST_F(DssTest, EveryFieldReadsWhatTheHeaderHolds) {
  const ULONG h = Open(file_);
  const struct {
    const char* what;
    HRESULT (STDMETHODCALLTYPE IVTSPStorageOperation3::*get)(ULONG, ULONG*);
    ULONG expected;
  } numbers[] = {
      {"format", &IVTSPStorageOperation3::NtDssGetFileFormat, 3},
      {"encrypt", &IVTSPStorageOperation3::NtDssGetEncryptStatus, 0},
      {"licence", &IVTSPStorageOperation3::NtDssGetLicenseID, 0},
      {"job", &IVTSPStorageOperation3::NtDssGetJobNumber, 42},
      {"object", &IVTSPStorageOperation3::NtDssGetObjectWord, 0x1234},
      {"process", &IVTSPStorageOperation3::NtDssGetProcessWord, 0x55},
      {"status", &IVTSPStorageOperation3::NtDssGetStatusWord, 7},
      {"length", &IVTSPStorageOperation3::NtDssGetRecTimeLength, 61000},
      {"attribute", &IVTSPStorageOperation3::NtDssGetAttributeFlag, 1},
      {"priority", &IVTSPStorageOperation3::NtDssGetPriorityLevel, 3},
      {"mark capacity", &IVTSPStorageOperation3::NtDssGetIndexMarkCapacity, 16},
      {"quality", &IVTSPStorageOperation3::NtDssGetQuality, 1},
      {"option capacity", &IVTSPStorageOperation3::NtDssGetOptionItemCapacity, 8},
      {"dss status", &IVTSPStorageOperation3::NtDssGetDssStatus, 2},
      {"priority status", &IVTSPStorageOperation3::NtDssGetPriorityStatus, 1},
      {"playback", &IVTSPStorageOperation3::NtDssGetPlaybackPosition, 1500},
      {"comment capacity", &IVTSPStorageOperation3::NtDssGetVerbalCommentCapacity, 8},
  };
  for (const auto& n : numbers) {
    // 0xDEAD is none of the expected values, so a getter that succeeds without writing is caught.
    ULONG value = 0xDEAD;
    EXPECT_EQ((dss_.get()->*n.get)(h, &value), S_OK) << n.what;
    EXPECT_EQ(value, n.expected) << n.what;
  }
  const struct {
    HRESULT (STDMETHODCALLTYPE IVTSPStorageOperation3::*get)(ULONG, BSTR*);
    const char* expected;
  } texts[] = {{&IVTSPStorageOperation3::NtDssGetAuthorID, "ALICE"},
               {&IVTSPStorageOperation3::NtDssGetTypistID, "BOB"},
               {&IVTSPStorageOperation3::NtDssGetWorkTypeID, "LETTER"},
               {&IVTSPStorageOperation3::NtDssGetNotes, "call back"}};
  for (const auto& t : texts) {
    Bstr value;
    EXPECT_EQ((dss_.get()->*t.get)(h, value.put()), S_OK) << t.expected;
    EXPECT_EQ(value.Utf8(), t.expected);
  }
  DATE start = 0, end = 0;
  EXPECT_EQ(dss_->NtDssGetRecStartDateTime(h, &start), S_OK);
  EXPECT_EQ(dss_->NtDssGetRecEndDateTime(h, &end), S_OK);
  EXPECT_DOUBLE_EQ(start, Date(2025, 3, 4, 5, 6, 7));
  EXPECT_DOUBLE_EQ(end, Date(2025, 3, 4, 5, 7, 8));
  ULONG quality = 0, rate = 0, bits = 0;
  USHORT channels = 0, sampleBits = 0;
  EXPECT_EQ(dss_->NtDssGetQualityDetail(h, &quality, &channels, &rate, &bits, &sampleBits), S_OK);
  EXPECT_EQ(std::vector<ULONG>({quality, channels, rate, bits, sampleBits}), std::vector<ULONG>({1, 1, 8000, 6300, 16}));
  EXPECT_EQ(dss_->NtDssCloseFile(h), S_OK);
}

// Every setter changes the file itself: a new handle (and the module reading the
// file) sees the change; the other fields stay.
TEST_F(DssTest, SettersWriteTheFile) {
  const ULONG h = Open(file_);
  // Setter, getter and value sit together so the same table drives the writing and, on a new
  // handle, the reading back. Some values sit at the edge of their field: object word 0xFFFF fits,
  // while 0x10000 is refused in RefusedEditsLeaveTheFileAsItWas.
  const struct {
    HRESULT (STDMETHODCALLTYPE IVTSPStorageOperation3::*set)(ULONG, ULONG);
    HRESULT (STDMETHODCALLTYPE IVTSPStorageOperation3::*get)(ULONG, ULONG*);
    ULONG value;
  } numbers[] = {
      {&IVTSPStorageOperation3::NtDssSetJobNumber, &IVTSPStorageOperation3::NtDssGetJobNumber, 0xFFFFFFFF},
      {&IVTSPStorageOperation3::NtDssSetObjectWord, &IVTSPStorageOperation3::NtDssGetObjectWord, 0xFFFF},
      {&IVTSPStorageOperation3::NtDssSetProcessWord, &IVTSPStorageOperation3::NtDssGetProcessWord, 9},
      {&IVTSPStorageOperation3::NtDssSetStatusWord, &IVTSPStorageOperation3::NtDssGetStatusWord, 11},
      {&IVTSPStorageOperation3::NtDssSetRecTimeLength, &IVTSPStorageOperation3::NtDssGetRecTimeLength, 3723000},
      {&IVTSPStorageOperation3::NtDssSetAttributeFlag, &IVTSPStorageOperation3::NtDssGetAttributeFlag, 255},
      {&IVTSPStorageOperation3::NtDssSetPriorityLevel, &IVTSPStorageOperation3::NtDssGetPriorityLevel, 15},
      {&IVTSPStorageOperation3::NtDssSetDssStatus, &IVTSPStorageOperation3::NtDssGetDssStatus, 4},
      {&IVTSPStorageOperation3::NtDssSetPriorityStatus, &IVTSPStorageOperation3::NtDssGetPriorityStatus, 0},
      {&IVTSPStorageOperation3::NtDssSetPlaybackPosition, &IVTSPStorageOperation3::NtDssGetPlaybackPosition, 777},
  };
  for (const auto& n : numbers) EXPECT_EQ((dss_.get()->*n.set)(h, n.value), S_OK) << n.value;
  Bstr typist("CAROL"), notes(std::string(100, 'n'));
  EXPECT_EQ(dss_->NtDssSetTypistID(h, typist.get()), S_OK);
  EXPECT_EQ(dss_->NtDssSetNotes(h, notes.get()), S_OK);
  DATE end = Date(2026, 1, 2, 3, 4, 5);
  EXPECT_EQ(dss_->NtDssSetRecEndDateTime(h, &end), S_OK);
  // The marks go from 100, 200, 300 to 100, 150, 200, 300 and, after the deletion, to 100, 150,
  // 200.
  EXPECT_EQ(dss_->NtDssInsertIndexMark(h, 150), S_OK);
  EXPECT_EQ(dss_->NtDssDeleteIndexMark(h, 300), S_OK);
  // The comments start at 1000 and 5000; 3000 goes in between and 1000 goes out, which leaves 3000
  // and 5000. A deletion names a comment by its start.
  ULONG s = 3000, e = 3100;
  EXPECT_EQ(dss_->NtDssInsertVerbalComment(h, &s, &e), S_OK);
  EXPECT_EQ(dss_->NtDssDeleteVerbalComment(h, 1000), S_OK);
  EXPECT_EQ(dss_->NtDssCloseFile(h), S_OK);

  const ULONG again = Open(file_);
  for (const auto& n : numbers) {
    ULONG value = 0xDEAD;
    EXPECT_EQ((dss_.get()->*n.get)(again, &value), S_OK);
    EXPECT_EQ(value, n.value);
  }
  const dss::Header d = OnDisk();
  EXPECT_EQ(d.typist, "CAROL");
  EXPECT_EQ(d.notes, std::string(100, 'n'));
  EXPECT_EQ(d.author, "ALICE");
  EXPECT_EQ(d.recordEnd.year, 2026);
  EXPECT_EQ(d.recordEnd.second, 5);
  EXPECT_EQ(d.indexMarks, (std::vector<uint32_t>{100, 150, 200}));
  ASSERT_EQ(d.verbalComments.size(), 2u);
  EXPECT_EQ(d.verbalComments[0].start, 3000u);
  EXPECT_EQ(d.verbalComments[1].start, 5000u);
  EXPECT_EQ(dss_->NtDssCloseFile(again), S_OK);
  // No temporary file is left beside it.
  EXPECT_EQ(Names(pc_), std::vector<std::string>{"DS0001.DSS"});
}

TEST_F(DssTest, ListGettersFollowTheClientsMax) {
  const ULONG h = Open(file_);
  vt::unique_variant marks;
  ULONG count = 0;
  ASSERT_EQ(dss_->NtDssGetIndexMarks(h, &marks, &count, 10), S_OK);
  EXPECT_EQ(count, 3u);
  // The array is as long as the client's max: three marks and seven zeros. The count, not the
  // array's length, tells how many elements are marks.
  EXPECT_EQ(UInts(marks), (std::vector<ULONG>{100, 200, 300, 0, 0, 0, 0, 0, 0, 0}));
  // Fewer than there are: the first max of them.
  vt::unique_variant two;
  ASSERT_EQ(dss_->NtDssGetIndexMarks(h, &two, &count, 2), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(UInts(two), (std::vector<ULONG>{100, 200}));

  vt::unique_variant starts, ends;
  ASSERT_EQ(dss_->NtDssGetVerbalComments(h, &starts, &ends, &count, 3), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(UInts(starts), (std::vector<ULONG>{1000, 5000, 0}));
  EXPECT_EQ(UInts(ends), (std::vector<ULONG>{2000, 5500, 0}));

  vt::unique_variant names, ids;
  ASSERT_EQ(dss_->NtDssGetOptionItems(h, &names, &ids, &count, 10), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Texts(names), (std::vector<std::string>{"Client", "Case"}));
  EXPECT_EQ(Texts(ids), (std::vector<std::string>{"ACME", "7"}));

  // A max whose buffer would wrap a 32-bit size (x4, x8, x38) or ask for more
  // than 2 GB: refused, nothing handed out.
  const ULONG huge[] = {0x40000000u, 0x40000001u, 0xFFFFFFFFu};
  // 0x40000000 times 4 is 2^32, which a 32-bit size would keep as 0, and 0x40000001 times 4 would
  // become 4 bytes. A buffer of that size would be far too small for the max it was made for.
  for (ULONG max : huge) {
    vt::unique_variant a, b;
    // Starts nonzero, so the 0 checked below has to be written by the refused call.
    count = 7;
    EXPECT_EQ(dss_->NtDssGetIndexMarks(h, &a, &count, max), E_OUTOFMEMORY) << max;
    EXPECT_EQ(V_VT(&a), VT_EMPTY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dss_->NtDssGetVerbalComments(h, &a, &b, &count, max), E_OUTOFMEMORY) << max;
    EXPECT_EQ(dss_->NtDssGetOptionItems(h, &a, &b, &count, max), E_OUTOFMEMORY) << max;
  }
  EXPECT_EQ(dss_->NtDssCloseFile(h), S_OK);

  // A file without marks: success, count 0, nothing in the VARIANT.
  dss::Header bare = FullHeader();
  bare.indexMarks.clear();
  WriteHeader(pc_ / "bare.dss", bare);
  const ULONG b = Open(pc_ / "bare.dss");
  vt::unique_variant none;
  count = 9;
  EXPECT_EQ(dss_->NtDssGetIndexMarks(b, &none, &count, 10), S_OK);
  EXPECT_EQ(count, 0u);
  // With no marks there is no array at all, so a client has to look at count before it touches
  // V_ARRAY.
  EXPECT_EQ(V_VT(&none), VT_EMPTY);
  EXPECT_EQ(dss_->NtDssCloseFile(b), S_OK);
}

// List setters take a one-dimensional array of their element type and nothing
// else; a refused call leaves the file as it was.
TEST_F(DssTest, ListSettersCheckWhatTheyAreGiven) {
  const ULONG h = Open(file_);
  auto scalar = [](VARIANT* v) { VariantInit(v); V_VT(v) = VT_I4; V_I4(v) = 5; };
  auto empty = [](VARIANT* v) { VariantInit(v); };
  auto strings = [](VARIANT* v) { MakeArray(v, VT_BSTR, {}, {"1", "2"}); };
  // Built without values, because MakeArray() writes 32-bit elements and would run past one-byte
  // ones.
  auto bytes = [](VARIANT* v) { MakeArray(v, VT_UI1, {}); V_VT(v) = VT_ARRAY | VT_UI1; };
  // 0x80000000 is -2147483648 when read as VT_I4. It comes second, so a check of the first element
  // alone would miss it.
  auto negative = [](VARIANT* v) { MakeArray(v, VT_I4, {5, 0x80000000u}); };
  auto twoDims = [](VARIANT* v) {
    // Two by two of the right element type, so the number of dimensions is the one thing wrong
    // with it.
    VariantInit(v);
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    V_VT(v) = VT_ARRAY | VT_UI4;
    V_ARRAY(v) = SafeArrayCreate(VT_UI4, 2, bounds);
  };
  const struct {
    const char* what;
    std::function<void(VARIANT*)> make;
    HRESULT expected;
  } cases[] = {
      {"no array", empty, kBadStatus},
      {"a number, not an array", scalar, E_INVALIDARG},
      {"strings", strings, E_INVALIDARG},
      {"bytes", bytes, E_INVALIDARG},
      {"a negative VT_I4", negative, E_INVALIDARG},
      {"two dimensions", twoDims, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    vt::unique_variant v, good;
    c.make(&v);
    MakeArray(&good, VT_UI4, {1, 2});
    EXPECT_EQ(dss_->NtDssSetIndexMarks(h, v, 2), c.expected) << c.what;
    // The bad VARIANT is tried as starts and as ends, next to a good partner, so neither argument
    // can hide behind the other.
    EXPECT_EQ(dss_->NtDssSetVerbalComments(h, v, good, 2), c.expected) << c.what;
    EXPECT_EQ(dss_->NtDssSetVerbalComments(h, good, v, 2), c.expected) << c.what;
  }
  vt::unique_variant numbers, texts;
  MakeArray(&numbers, VT_UI4, {1, 2});
  MakeArray(&texts, VT_BSTR, {}, {"a", "b"});
  EXPECT_EQ(dss_->NtDssSetOptionItems(h, numbers, texts, 2), E_INVALIDARG);
  EXPECT_EQ(dss_->NtDssSetOptionItems(h, texts, numbers, 2), E_INVALIDARG);
  EXPECT_EQ(OnDisk().indexMarks, FullHeader().indexMarks);
  EXPECT_EQ(OnDisk().optionItems, FullHeader().optionItems);

  // The count is cut to the array; VT_I4 from scripting clients and a reference
  // to a VARIANT are taken.
  vt::unique_variant i4;
  // Three elements with a count of 10: the count drops to 3. They go in as 700, 600, 500 and come
  // back in ascending order.
  MakeArray(&i4, VT_I4, {700, 600, 500});
  EXPECT_EQ(dss_->NtDssSetIndexMarks(h, i4, 10), S_OK);
  EXPECT_EQ(OnDisk().indexMarks, (std::vector<uint32_t>{500, 600, 700}));
  vt::unique_variant inner, byRef;
  MakeArray(&inner, VT_UI4, {9, 8});
  V_VT(&byRef) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&byRef) = &inner;
  // A count of 1 keeps the first element, 9, although 8 is smaller: the list is cut before it is
  // put in order.
  EXPECT_EQ(dss_->NtDssSetIndexMarks(h, byRef, 1), S_OK);
  // Detaches byRef from inner, which alone owns the array, before the two are destroyed.
  V_VT(&byRef) = VT_EMPTY;
  EXPECT_EQ(OnDisk().indexMarks, (std::vector<uint32_t>{9}));
  vt::unique_variant starts, ends, names, ids;
  MakeArray(&starts, VT_UI4, {10, 40, 90});
  MakeArray(&ends, VT_UI4, {20, 50});
  // Three starts but two ends: the shorter array sets the number of comments, so the start at 90
  // is dropped.
  EXPECT_EQ(dss_->NtDssSetVerbalComments(h, starts, ends, 3), S_OK);
  EXPECT_EQ(OnDisk().verbalComments.size(), 2u);
  MakeArray(&names, VT_BSTR, {}, {std::string(16, 'n'), "b"});
  MakeArray(&ids, VT_BSTR, {}, {std::string(20, 'i'), "d"});
  EXPECT_EQ(dss_->NtDssSetOptionItems(h, names, ids, 2), S_OK);
  EXPECT_EQ(OnDisk().optionItems, (std::vector<dss::OptionItem>{{std::string(16, 'n'), std::string(20, 'i')}, {"b", "d"}}));
  vt::unique_variant longName;
  // The first name is one character too long, and the call is refused as a whole: two items
  // remain.
  MakeArray(&longName, VT_BSTR, {}, {std::string(17, 'n'), "b"});
  EXPECT_EQ(dss_->NtDssSetOptionItems(h, longName, ids, 2), E_INVALIDARG);
  EXPECT_EQ(OnDisk().optionItems.size(), 2u);
  EXPECT_EQ(dss_->NtDssCloseFile(h), S_OK);
}

// What the library refuses, and the file as it was afterwards.
TEST_F(DssTest, RefusedEditsLeaveTheFileAsItWas) {
  const ULONG h = Open(file_);
  // The raw bytes, so a change anywhere in the file shows, even where the header reader would not
  // report it.
  const std::string before = ReadFile(file_);
  Bstr author17(std::string(17, 'a')), notes101(std::string(101, 'n'));
  ULONG s = 10, e = 5;
  // The two dates fail at different stages: 1e10 days cannot be converted to a time and gives
  // E_FAIL, while 1999 converts and is then refused as an argument.
  DATE notADate = 1e10, before2000 = Date(1999, 12, 31, 23, 59, 59);
  const struct {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  } cases[] = {
      {"author longer than its 16 bytes", [&] { return dss_->NtDssSetAuthorID(h, author17.get()); }, kBounds},
      {"notes longer than 100 bytes", [&] { return dss_->NtDssSetNotes(h, notes101.get()); }, kBounds},
      {"object word wider than 16 bits", [&] { return dss_->NtDssSetObjectWord(h, 0x10000); }, kInvalidArg},
      {"priority wider than 8 bits", [&] { return dss_->NtDssSetPriorityLevel(h, 256); }, kInvalidArg},
      {"a mark that is there", [&] { return dss_->NtDssInsertIndexMark(h, 200); }, kFileExists},
      {"deleting a mark that is not", [&] { return dss_->NtDssDeleteIndexMark(h, 201); }, kNotFound},
      {"a comment ending before it starts", [&] { return dss_->NtDssInsertVerbalComment(h, &s, &e); }, kInvalidArg},
      {"deleting a comment that is not", [&] { return dss_->NtDssDeleteVerbalComment(h, 1); }, kNotFound},
      {"a DATE that is no time", [&] { return dss_->NtDssSetRecEndDateTime(h, &notADate); }, E_FAIL},
      {"a date before 2000", [&] { return dss_->NtDssSetRecEndDateTime(h, &before2000); }, kInvalidArg},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(ReadFile(file_), before) << c.what;
  }
  EXPECT_FALSE(LogStarting("VtcfasvCtrl::DssSetRecEndDateTime VariantTimeToSystemTime() : 0 : time").empty());
  // Capacity: 16 marks fit, the 17th does not.
  for (ULONG m = 1000; m < 1013; ++m) ASSERT_EQ(dss_->NtDssInsertIndexMark(h, m), S_OK) << m;
  // Three marks from FullHeader() and the thirteen just inserted make sixteen.
  EXPECT_EQ(OnDisk().indexMarks.size(), 16u);
  EXPECT_EQ(dss_->NtDssInsertIndexMark(h, 5000), kBounds);
  // Two comments are there already, so six more reach the capacity of 8. Neighbours may touch:
  // 10000 to 10001 is followed by 10001 to 10002.
  for (ULONG c = 0; c < 6; ++c) {
    ULONG cs = 10000 + c, ce = 10001 + c;
    ASSERT_EQ(dss_->NtDssInsertVerbalComment(h, &cs, &ce), S_OK) << c;
  }
  ULONG cs = 20000, ce = 20001;
  EXPECT_EQ(dss_->NtDssInsertVerbalComment(h, &cs, &ce), kBounds);
  EXPECT_EQ(dss_->NtDssCloseFile(h), S_OK);
}

// Files the library cannot read are refused at open with their own code; a
// version 2 file without our extension opens but its extension fields cannot be set.
TEST_F(DssTest, OpenRefusesWhatItCannotRead) {
  std::string header = ReadFile(file_);
  // Copies the good header, applies one change and writes the result under a name of its own, so a
  // refusal can be traced to that change.
  auto variant = [&](const char* name, const std::function<void(std::string&)>& change) {
    std::string bytes = header;
    change(bytes);
    WriteFile(pc_ / name, bytes);
    return pc_ / name;
  };
  // Byte 0 is the version and bytes 1 to 3 the letters of the format. The ds2 letters are
  // recognised and give the unsupported code, while RIFF is refused for its magic.
  const struct {
    const char* what;
    fs::path file;
    HRESULT expected;
  } cases[] = {
      {"missing", pc_ / "none.dss", kFileNotFound},
      {"truncated header", variant("short.dss", [](std::string& b) { b.resize(1000); }), VTCF_E_DSS_TRUNCATED},
      {"no magic", variant("riff.dss", [](std::string& b) { b.replace(0, 4, "RIFF"); }), VTCF_E_DSS_BAD_MAGIC},
      {"DS2", variant("pro.dss", [](std::string& b) { b.replace(1, 3, "ds2"); }), VTCF_E_DSS_UNSUPPORTED},
      {"version 9", variant("v9.dss", [](std::string& b) { b[0] = 9; }), VTCF_E_DSS_UNSUPPORTED},
      {"unknown codec", variant("codec.dss", [](std::string& b) { b[0x2a4] = 7; }), VTCF_E_DSS_UNSUPPORTED},
      {"a folder", pc_, static_cast<HRESULT>(0x80070005u)},
  };
  for (const auto& c : cases) {
    ULONG handle = 0;
    Bstr name(c.file);
    EXPECT_EQ(dss_->NtDssOpenFile(&handle, name.get()), c.expected) << c.what;
    EXPECT_EQ(handle, 0u) << c.what;
  }
  dss::Header v2;
  v2.version = 2;
  // Without the extension there is no place for marks or a job number, which is why these setters
  // fail below, while the capacity getter succeeds and reports 0.
  v2.extended = false;
  v2.author = "DAVE";
  v2.recordStart = v2.recordEnd = {2024, 2, 29, 12, 0, 0};
  WriteHeader(pc_ / "v2.dss", v2);
  const ULONG h = Open(pc_ / "v2.dss");
  Bstr author;
  EXPECT_EQ(dss_->NtDssGetAuthorID(h, author.put()), S_OK);
  EXPECT_EQ(author.Utf8(), "DAVE");
  ULONG capacity = 9;
  EXPECT_EQ(dss_->NtDssGetIndexMarkCapacity(h, &capacity), S_OK);
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(dss_->NtDssInsertIndexMark(h, 5), kNotSupported);
  EXPECT_EQ(dss_->NtDssSetJobNumber(h, 5), kNotSupported);
  EXPECT_EQ(dss_->NtDssSetPriorityLevel(h, 5), S_OK);  // a field every DSS file has
  EXPECT_EQ(dss_->NtDssCloseFile(h), S_OK);
}

// A closed handle: every member fails with the library's code, text getters hand
// out a null BSTR, the quality detail zeros, the lists nothing.
TEST_F(DssTest, ClosedHandleFailsEveryMember) {
  const ULONG h = Open(file_);
  ASSERT_EQ(dss_->NtDssCloseFile(h), S_OK);
  EXPECT_EQ(dss_->NtDssCloseFile(h), kInvalidHandle);
  using I = IVTSPStorageOperation3;
  // Members are grouped by signature, so one loop serves a whole group. A new member belongs in
  // the group that matches its parameters.
  HRESULT (STDMETHODCALLTYPE I::*numberGetters[])(ULONG, ULONG*) = {
      &I::NtDssGetFileFormat,     &I::NtDssGetEncryptStatus,      &I::NtDssGetLicenseID,
      &I::NtDssGetJobNumber,      &I::NtDssGetObjectWord,         &I::NtDssGetProcessWord,
      &I::NtDssGetStatusWord,     &I::NtDssGetRecTimeLength,      &I::NtDssGetAttributeFlag,
      &I::NtDssGetPriorityLevel,  &I::NtDssGetIndexMarkCapacity,  &I::NtDssGetQuality,
      &I::NtDssGetOptionItemCapacity, &I::NtDssGetDssStatus,      &I::NtDssGetPriorityStatus,
      &I::NtDssGetPlaybackPosition, &I::NtDssGetVerbalCommentCapacity};
  HRESULT (STDMETHODCALLTYPE I::*numberSetters[])(ULONG, ULONG) = {
      &I::NtDssSetJobNumber,     &I::NtDssSetObjectWord,   &I::NtDssSetProcessWord,   &I::NtDssSetStatusWord,
      &I::NtDssSetRecTimeLength, &I::NtDssSetAttributeFlag, &I::NtDssSetPriorityLevel, &I::NtDssSetDssStatus,
      &I::NtDssSetPriorityStatus, &I::NtDssSetPlaybackPosition, &I::NtDssInsertIndexMark,
      &I::NtDssDeleteIndexMark,  &I::NtDssDeleteVerbalComment};
  HRESULT (STDMETHODCALLTYPE I::*textGetters[])(ULONG, BSTR*) = {&I::NtDssGetAuthorID, &I::NtDssGetTypistID,
                                                                 &I::NtDssGetWorkTypeID, &I::NtDssGetNotes};
  HRESULT (STDMETHODCALLTYPE I::*textSetters[])(ULONG, BSTR) = {&I::NtDssSetAuthorID, &I::NtDssSetTypistID,
                                                                &I::NtDssSetWorkTypeID, &I::NtDssSetNotes};
  for (auto get : numberGetters) {
    ULONG v = 0;
    EXPECT_EQ((dss_.get()->*get)(h, &v), kInvalidHandle);
  }
  for (auto set : numberSetters) EXPECT_EQ((dss_.get()->*set)(h, 1), kInvalidHandle);
  for (auto get : textGetters) {
    vt::unique_bstr stale = vt::unique_bstr::copy_of(W("stale"));  // an [out] value is not the callee's to free
    // A copy of the pointer, with stale still the owner. A getter that freed the incoming string
    // would make stale free it a second time.
    BSTR text = stale.get();
    EXPECT_EQ((dss_.get()->*get)(h, &text), kInvalidHandle);
    EXPECT_EQ(text, nullptr);
  }
  Bstr value("x");
  for (auto set : textSetters) EXPECT_EQ((dss_.get()->*set)(h, value.get()), kInvalidHandle);
  // Starts at 5, so the 0 checked after the two getters was written by them.
  DATE date = 5;
  EXPECT_EQ(dss_->NtDssGetRecStartDateTime(h, &date), kInvalidHandle);
  EXPECT_EQ(dss_->NtDssGetRecEndDateTime(h, &date), kInvalidHandle);
  EXPECT_EQ(date, 0);
  date = Date(2025, 1, 1, 0, 0, 0);
  EXPECT_EQ(dss_->NtDssSetRecEndDateTime(h, &date), kInvalidHandle);
  ULONG quality = 1, rate = 1, bits = 1;
  USHORT channels = 1, sampleBits = 1;
  EXPECT_EQ(dss_->NtDssGetQualityDetail(h, &quality, &channels, &rate, &bits, &sampleBits), kInvalidHandle);
  EXPECT_EQ(quality + channels + rate + bits + sampleBits, 0u);
  vt::unique_variant a, b, good, texts;
  ULONG count = 3;
  EXPECT_EQ(dss_->NtDssGetIndexMarks(h, &a, &count, 4), kInvalidHandle);
  EXPECT_EQ(dss_->NtDssGetVerbalComments(h, &a, &b, &count, 4), kInvalidHandle);
  EXPECT_EQ(dss_->NtDssGetOptionItems(h, &a, &b, &count, 4), kInvalidHandle);
  EXPECT_EQ(V_VT(&a), VT_EMPTY);
  EXPECT_EQ(count, 0u);
  MakeArray(&good, VT_UI4, {1});
  MakeArray(&texts, VT_BSTR, {}, {"x"});
  EXPECT_EQ(dss_->NtDssSetIndexMarks(h, good, 1), kInvalidHandle);
  EXPECT_EQ(dss_->NtDssSetVerbalComments(h, good, good, 1), kInvalidHandle);
  EXPECT_EQ(dss_->NtDssSetOptionItems(h, texts, texts, 1), kInvalidHandle);
  ULONG s = 1, e = 2;
  EXPECT_EQ(dss_->NtDssInsertVerbalComment(h, &s, &e), kInvalidHandle);
  EXPECT_EQ(ReadFile(file_).size(), FullHeader().HeaderSize() + 64);
}

// The device hands out the Dss interface, and a late-bound client reaches its
// members by name (DISPIDs 23 to 73) and calls them through IDispatch.
TEST_F(DssTest, TheDeviceAndLateBindingReachTheDssMembers) {
  com_ptr<IVTSPStorageOperation3> direct;
  ASSERT_EQ(Device(0x201)->QueryFunctionInterface(iid_of<IVTSPStorageOperation3>, direct.put_void()), S_OK);
  ASSERT_TRUE(direct);
  const struct {
    const WCHAR* name;
    DISPID id;
  } names[] = {{W("NtDssOpenFile"), 23}, {W("NtDssGetJobNumber"), 30}, {W("NtDssGetIndexMarks"), 50},
               {W("NtDssGetOptionItems"), 59}, {W("NtDssSetNotes"), 73}};
  for (const auto& n : names) {
    LPOLESTR name = const_cast<LPOLESTR>(n.name);
    DISPID id = 0;
    EXPECT_EQ(direct->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, n.id);
  }
  const ULONG h = Open(file_);
  // IDispatch expects the last argument first: for (handle, number) args[0] is the number's
  // address and args[1] the handle.
  VARIANT args[2];
  ULONG job = 0;
  VariantInit(&args[0]);
  V_VT(&args[0]) = VT_BYREF | VT_UI4;
  args[0].pulVal = &job;  // arguments in reverse order
  VariantInit(&args[1]);
  V_VT(&args[1]) = VT_UI4;
  V_UI4(&args[1]) = h;
  DISPPARAMS params = {args, nullptr, 2, 0};
  vt::unique_variant result;
  EXPECT_EQ(direct->Invoke(30, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(job, 42u);
  EXPECT_EQ(dss_->NtDssCloseFile(h), S_OK);
}

// While a transfer job runs, the Dss family is refused like every other call and
// nothing reaches the library; afterwards the same calls work.
TEST_F(DssTest, ARunningTransferRefusesTheDssFamily) {
  // Opened before the transfer starts, because opening is refused while it runs.
  const ULONG h = Open(file_);
  WriteFile(volume_ / "big.bin", Pattern(3 << 20));
  com_ptr<ProgressSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  std::mutex m;
  std::condition_variable cv;
  bool release = false, first = false;
  // Holds the transfer at its first call: the hook reports in through first and then waits for
  // release. Waiting gives up the mutex, so the test thread can take it. The hook refers to locals
  // of this test by reference, so the job has to end before they do.
  sink->hook = [&](size_t n) {
    if (n != 1) return;
    std::unique_lock<std::mutex> lock(m);
    first = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  Bstr from(volume_ / "big.bin"), to(pc_ / "big.bin"), name(file_), author("BUSY");
  ASSERT_EQ(storage_->NtDownloadFile(from.get(), to.get(), 1, sink.get()), S_OK);
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate is tested before the wait, so a hook that reported earlier is not missed. The
    // 30 seconds bound a transfer that does not call back.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return first; }));
  }
  ULONG other = 0, job = 0;
  EXPECT_EQ(dss_->NtDssOpenFile(&other, name.get()), kBadStatus);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(dss_->NtDssGetJobNumber(h, &job), kBadStatus);
  EXPECT_EQ(dss_->NtDssSetAuthorID(h, author.get()), kBadStatus);
  // Read straight from the disk, so the running job does not refuse this check.
  EXPECT_EQ(OnDisk().author, "ALICE");
  EXPECT_FALSE(LogStarting("VtcfasvCtrl::DssSetAuthorID : E_BAD_STATUS").empty());
  {
    std::lock_guard<std::mutex> lock(m);
    // Set under the mutex; otherwise the hook could test release, miss the change and go to sleep
    // after the notification.
    release = true;
  }
  cv.notify_all();
  // Releasing the hook is not enough: the calls below are made after the job has ended, and the
  // handle opened before the transfer still works then.
  EXPECT_EQ(WaitForJobEnd(pc_ / "big.bin"), S_OK);
  EXPECT_EQ(dss_->NtDssGetJobNumber(h, &job), S_OK);
  EXPECT_EQ(job, 42u);
  EXPECT_EQ(dss_->NtDssCloseFile(h), S_OK);
}

}  // namespace
}  // namespace vtstorage
