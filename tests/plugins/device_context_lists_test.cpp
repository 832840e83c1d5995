// The device context's forwarders that return OLE Automation values: the
// microphone's button and function maps and the DSS list readers.
#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plugins/plugin_controller.h"
#include "tests/support/plugin_fixture.h"

namespace {

using vttest::DeviceRecord;
using vttest::TestPlugin;
using vttest::TestPluginPath;

// SetUp registers the single device under this handle, and the records set below are keyed by it.
constexpr uint32_t H = 0x21;
// The top bit is set, so this is a failure code, and it differs from the E_INVALIDARG of the
// forwarders' own checks. Seeing it returned shows that the plug-in's result is passed on
// unchanged.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80045678u);

// The elements of a one-dimensional SAFEARRAY of T held by a VARIANT of type vt.
template <class T>
std::vector<T> Elements(const VARIANT& v, VARTYPE vt) {
  // This check does not stop the function, and a fatal one cannot be used where a value is
  // returned. The next line therefore leaves before a wrong member of the VARIANT's union is read.
  EXPECT_EQ(v.vt, vt);
  if (v.vt != vt || v.parray == nullptr) return {};
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  void* data = nullptr;
  SafeArrayAccessData(v.parray, &data);
  // The upper bound is inclusive, hence the + 1: bounds 0 and 9 give 10 elements. The copy has to
  // be made before the data is released below. For BSTR only the pointers are copied, so the
  // strings still belong to the VARIANT.
  std::vector<T> out(static_cast<const T*>(data), static_cast<const T*>(data) + (upper - lower + 1));
  SafeArrayUnaccessData(v.parray);
  return out;
}

// The length comes from SysStringLen and not from a terminator, so a stray null inside a string
// would show up in the comparison.
std::vector<VtString> Texts(const VARIANT& v) {
  std::vector<VtString> out;
  for (BSTR b : Elements<BSTR>(v, VT_ARRAY | VT_BSTR)) out.emplace_back(b, SysStringLen(b));
  return out;
}

// The same module path is opened twice: plugin_ steers what the plug-in answers, while loader_ and
// ctrl_ call it the way the product does. Settings made through P() thus decide what ctx_ returns.
class ListsTest : public vttest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    plugin_ = std::make_unique<TestPlugin>(TestPluginPath("vtadcom_test_full"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use ctx_ without
    // checking it for null.
    ASSERT_TRUE(*plugin_);
    P().AddDevice(DeviceRecord(H));
    loader_ = std::make_unique<CServiceProviderDllLoader>(TestPluginPath("vtadcom_test_full").c_str());
    ctrl_ = std::make_unique<CServiceProviderCtrl>(loader_.get());
    ASSERT_EQ(ctrl_->Initialize(0, nullptr), S_OK);
    ctx_ = ctrl_->FindDevice(H, true);
    ASSERT_NE(ctx_, nullptr);
  }
  // The members are reset by hand because they would otherwise outlive PluginTest::TearDown. The
  // controller goes before the loader whose pointer it was given, and ctx_ must not be used once
  // the controller is gone.
  void TearDown() override {
    a_.reset();
    b_.reset();
    b2_.reset();
    ctrl_.reset();
    loader_.reset();
    plugin_.reset();
    PluginTest::TearDown();
  }
  vttest::PluginControl& P() { return **plugin_; }

  std::unique_ptr<TestPlugin> plugin_;
  std::unique_ptr<CServiceProviderDllLoader> loader_;
  std::unique_ptr<CServiceProviderCtrl> ctrl_;
  CDeviceContext* ctx_ = nullptr;
  vt::unique_variant a_, b_, b2_;
  ULONG count_ = 0;
};

// The arrays have the full map size whatever dwCount says: a dwCount of 5 still gives 32 bytes,
// and only the count reports 5.
TEST_F(ListsTest, MicrophoneMapsComeBackAsByteArraysOfTheirFullSize) {
  VTSP_CUSTOMIZABLE_BUTTONS buttons{};
  // The bytes run from 1 to 32, all different and none zero, so a shifted or shortened copy cannot
  // pass.
  for (int i = 0; i < 32; ++i) buttons.abButtons[i] = static_cast<uint8_t>(i + 1);
  buttons.dwCount = 5;
  P().SetRecord("VTSP_LVM_GetCustomizableButtons", H, 0, &buttons, sizeof buttons);
  VTSP_SUPPORT_FUNCTIONS functions{};
  for (int i = 0; i < 64; ++i) functions.abFunctions[i] = static_cast<uint8_t>(0x80 + i);
  functions.dwCount = 64;
  P().SetRecord("VTSP_LVM_GetSupportFunctions", H, 0, &functions, sizeof functions);

  ULONG count = 99;
  EXPECT_EQ(ctx_->LVM_GetCustomizableButtonMap(&a_, 32, &count), S_OK);
  EXPECT_EQ(Elements<BYTE>(a_, VT_ARRAY | VT_UI1), std::vector<BYTE>(buttons.abButtons, buttons.abButtons + 32));
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(ctx_->LVM_GetSupportFunctionMap(&b_, 64, &count), S_OK);
  EXPECT_EQ(Elements<BYTE>(b_, VT_ARRAY | VT_UI1),
            std::vector<BYTE>(functions.abFunctions, functions.abFunctions + 64));
  EXPECT_EQ(count, 64u);
}

// The capacities 31 and 63 are one short of the maps' 32 and 64 bytes. The call counts of zero
// prove that the refusal comes before the plug-in is called.
TEST_F(ListsTest, MicrophoneMapsRefuseSmallCallerBuffersAndReportFailures) {
  count_ = 99;
  EXPECT_EQ(ctx_->LVM_GetCustomizableButtonMap(&a_, 31, &count_), E_INVALIDARG);
  EXPECT_EQ(ctx_->LVM_GetSupportFunctionMap(&b_, 63, &count_), E_INVALIDARG);
  EXPECT_EQ(a_.vt, VT_EMPTY);
  EXPECT_EQ(b_.vt, VT_EMPTY);
  EXPECT_EQ(P().CallCount("VTSP_LVM_GetCustomizableButtons"), 0u);
  EXPECT_EQ(P().CallCount("VTSP_LVM_GetSupportFunctions"), 0u);

  P().SetResult("VTSP_LVM_GetCustomizableButtons", kRefused);
  P().SetResult("VTSP_LVM_GetSupportFunctions", kRefused);
  // Both counts start at 9, so the zeros expected below must have been written by the failing
  // calls.
  ULONG first = 9, second = 9;
  EXPECT_EQ(ctx_->LVM_GetCustomizableButtonMap(&a_, 32, &first), kRefused);
  EXPECT_EQ(ctx_->LVM_GetSupportFunctionMap(&b_, 64, &second), kRefused);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(a_.vt, VT_EMPTY);
  EXPECT_EQ(b_.vt, VT_EMPTY);
}

// The array is as long as the capacity, not the number of marks: 3 marks with room for 10 leave
// seven trailing zeros, and the count tells them apart.
TEST_F(ListsTest, IndexMarksFillAnArrayOfTheCallersCapacity) {
  const uint32_t marks[] = {100, 2000, 30000};
  P().SetRecord("VTSP_FD_DssGetIndexMarks", H, 0, marks, sizeof marks);
  ULONG count = 0;
  EXPECT_EQ(ctx_->FD_DssGetIndexMarkList(7, &a_, &count, 10), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Elements<ULONG>(a_, VT_ARRAY | VT_UI4), (std::vector<ULONG>{100, 2000, 30000, 0, 0, 0, 0, 0, 0, 0}));
  vttest::Call call;
  ASSERT_TRUE(P().LastCall("VTSP_FD_DssGetIndexMarks", &call));
  EXPECT_EQ(call.handle, H);
  EXPECT_EQ(call.args[0], 7u);
  EXPECT_EQ(call.args[3], 10u);
}

// When the VARIANT stays empty: failures, no entries, and any result other than zero.
TEST_F(ListsTest, ListsStayEmptyUnlessThePluginAnswersZeroWithEntries) {
  struct Case {
    const char* what;
    bool marks;
    HRESULT result;
  };
  // The last two rows do supply entries, so only the result can keep their VARIANTs empty. S_FALSE
  // is 1 and passes a SUCCEEDED test, which is why the rule is "zero" and not "success".
  for (const Case c : {Case{"no entries", false, S_OK}, Case{"failure", true, kRefused},
                       Case{"positive result", true, S_FALSE}}) {
    SCOPED_TRACE(c.what);
    const uint32_t marks[] = {5};
    const VTSP_VERBAL_COMMENT_RANGE ranges[] = {{1, 2}};
    const VTSP_OPTION_ITEM items[] = {{"Name", "Id"}};
    // One plug-in serves all three rounds, so each round sets the records and results again. A
    // record of size 0 stands for no entries.
    P().SetRecord("VTSP_FD_DssGetIndexMarks", H, 0, marks, c.marks ? sizeof marks : 0);
    P().SetRecord("VTSP_FD_DssGetVerbalComments", H, 0, ranges, c.marks ? sizeof ranges : 0);
    P().SetRecord("VTSP_FD_DssGetOptionItems", H, 0, items, c.marks ? sizeof items : 0);
    for (const char* e : {"VTSP_FD_DssGetIndexMarks", "VTSP_FD_DssGetVerbalComments", "VTSP_FD_DssGetOptionItems"})
      P().SetResult(e, c.result);

    VARIANT c1, c2, c3, c4, c5;
    ULONG count = 0;
    EXPECT_EQ(ctx_->FD_DssGetIndexMarkList(1, &c1, &count, 4), c.result);
    EXPECT_EQ(ctx_->FD_DssGetVerbalCommentList(1, &c2, &c3, &count, 4), c.result);
    EXPECT_EQ(ctx_->FD_DssGetOptionItemList(1, &c4, &c5, &count, 4), c.result);
    for (const VARIANT* v : {&c1, &c2, &c3, &c4, &c5}) EXPECT_EQ(v->vt, VT_EMPTY);
  }
}

// Each range is split across the same index of both arrays: {30, 45} puts 30 in the starts and 45
// in the ends at index 1. Both are filled with zeros up to the capacity of 4.
TEST_F(ListsTest, VerbalCommentsSplitIntoStartAndEndArrays) {
  const VTSP_VERBAL_COMMENT_RANGE ranges[] = {{10, 20}, {30, 45}};
  P().SetRecord("VTSP_FD_DssGetVerbalComments", H, 0, ranges, sizeof ranges);
  ULONG count = 0;
  EXPECT_EQ(ctx_->FD_DssGetVerbalCommentList(3, &a_, &b_, &count, 4), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Elements<ULONG>(a_, VT_ARRAY | VT_UI4), (std::vector<ULONG>{10, 30, 0, 0}));
  EXPECT_EQ(Elements<ULONG>(b_, VT_ARRAY | VT_UI4), (std::vector<ULONG>{20, 45, 0, 0}));
}

// Unlike the number lists, these arrays are cut to the count: two items with a capacity of 10 give
// two texts, with no empty ones behind them.
TEST_F(ListsTest, OptionItemsBecomeTextArraysOfTheirCount) {
  VTSP_OPTION_ITEM items[2] = {};
  std::strcpy(items[0].szName, "Priority");
  std::strcpy(items[0].szID, "P-1");
  // A name that fills its field without a terminator is read to the field's end.
  std::memset(items[1].szName, 'N', sizeof items[1].szName);
  std::strcpy(items[1].szID, "Caf\xE9");  // ANSI (code page 1252)
  P().SetRecord("VTSP_FD_DssGetOptionItems", H, 0, items, sizeof items);
  ULONG count = 0;
  EXPECT_EQ(ctx_->FD_DssGetOptionItemList(3, &a_, &b_, &count, 10), S_OK);
  EXPECT_EQ(count, 2u);
  // The name field is 17 bytes long, so the unterminated name must come back as exactly 17
  // characters.
  EXPECT_EQ(Texts(a_), (std::vector<VtString>{W("Priority"), VtString(17, W('N'))}));
  EXPECT_EQ(Texts(b_), (std::vector<VtString>{W("P-1"), W("Caf\u00E9")}));
}

// The plug-in claims 500 entries where the caller has room for 2. The count must be held to 2
// before it is reported or used to size the text arrays, or entries beyond the buffer would be
// read.
TEST_F(ListsTest, ReportedCountNeverExceedsTheCapacity) {
  const uint32_t marks[] = {1, 2, 3, 4};
  P().SetRecord("VTSP_FD_DssGetIndexMarks", H, 0, marks, sizeof marks);
  P().SetValue("VTSP_FD_DssGetIndexMarks", H, 0, 0, 500);  // a plug-in that overstates
  VTSP_OPTION_ITEM items[3] = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  P().SetRecord("VTSP_FD_DssGetOptionItems", H, 0, items, sizeof items);
  P().SetValue("VTSP_FD_DssGetOptionItems", H, 0, 0, 500);
  ULONG count = 0;
  EXPECT_EQ(ctx_->FD_DssGetIndexMarkList(1, &a_, &count, 2), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Elements<ULONG>(a_, VT_ARRAY | VT_UI4), (std::vector<ULONG>{1, 2}));
  EXPECT_EQ(ctx_->FD_DssGetOptionItemList(1, &b_, &b2_, &count, 2), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Texts(b_), (std::vector<VtString>{W("a"), W("b")}));
}

}  // namespace
