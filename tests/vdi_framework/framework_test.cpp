// The pieces of the setting-object framework that no single class shows in full:
// the validation routines and the recording-format table, the text-field rule,
// the trace patterns, and the shared record layouts.
#include <gmock/gmock.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result_codes.h"
#include "plugins/include/vtsp_vdi_records.h"
#include "vdi/framework/engine.h"
#include "vdi/framework/trace_lines.h"
#include "vdi/framework/validation.h"
#include "vdi_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vt::vdi::format_trace_line;
using vt::vdi::record;

// A record with a byte field, a 16-bit field and an 18-byte text field.
constexpr vtsp::vdi::Field kTestFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    vtsp::vdi::U8("Byte", 8),
    vtsp::vdi::U16("Word", 9),
    vtsp::vdi::Text("AuthorID", 11, 18),
    vtsp::vdi::U8("After", 29),
};
// The offsets leave no gap: the header takes bytes 0 to 7, Byte is 8, Word 9 and 10, AuthorID 11
// to 28 and After 29, so the size must be 30. A field added or widened here moves the later
// offsets and both 30s with it.
constexpr vtsp::vdi::RecordLayout kTestLayout =
    vtsp::vdi::MakeLayout("TestRecord", "VDI_BasicGeneralSetting", nullptr, true, 30, kTestFields);
VTSP_VDI_CHECK_LAYOUT(kTestLayout, 30);
// The header macro puts two entries in front, so the record's own fields start at index 2. Index
// 5, used directly in the text tests, is After, the byte right behind the text.
const vtsp::vdi::Field& kByte = kTestFields[2];
const vtsp::vdi::Field& kWord = kTestFields[3];
const vtsp::vdi::Field& kText = kTestFields[4];

// ---- record copies ------------------------------------------------------------------------

// A copy holds the bytes of a small record inside itself and those of a large one on
// the heap: either way a copy or a move owns bytes of its own, zero-filled when made.
TEST(VdiRecord, CopiesAndMovesOwnTheirBytesInlineOrOnTheHeap) {
  for (const vtsp::vdi::RecordLayout* layout : {&kTestLayout, &vtsp::vdi::kRecorderFolderStructure}) {
    SCOPED_TRACE(layout->name);
    record original(*layout);
    ASSERT_TRUE(std::all_of(original.data(), original.data() + original.size(), [](BYTE b) { return b == 0; }));
    // Neighbouring bytes differ and the first is 1, so a shifted, partial or zeroed copy can't
    // compare equal.
    for (DWORD i = 0; i < original.size(); ++i) original.data()[i] = static_cast<BYTE>(i * 7 + 1);
    // The comparisons below need this snapshot, because original is moved from later.
    const std::vector<BYTE> bytes(original.data(), original.data() + original.size());

    record copy(original);
    EXPECT_NE(copy.data(), original.data());
    copy.data()[0] ^= 0xFF;  // the copy's own
    EXPECT_EQ(original.data()[0], bytes[0]);

    record moved(std::move(original));
    EXPECT_EQ(std::vector<BYTE>(moved.data(), moved.data() + moved.size()), bytes);
    // It starts with the 30-byte layout on purpose: in the second round the assignment has to take
    // over another layout and size, not only the bytes.
    record assigned(kTestLayout);
    assigned = moved;
    EXPECT_EQ(assigned.size(), layout->size);
    EXPECT_EQ(std::vector<BYTE>(assigned.data(), assigned.data() + assigned.size()), bytes);
    // copy still carries the flipped first byte (1 became 0xFE), so this result can't be left over
    // from the assignment before it.
    assigned = std::move(copy);
    EXPECT_EQ(assigned.data()[0], static_cast<BYTE>(bytes[0] ^ 0xFF));
    std::vector<record> grown;  // moved when the vector grows
    // There is no reserve, so the vector reallocates on the way to nine elements and the records
    // already in it have to survive being relocated.
    for (int n = 0; n < 9; ++n) grown.push_back(moved);
    for (const record& r : grown) EXPECT_EQ(std::vector<BYTE>(r.data(), r.data() + r.size()), bytes);
  }
}

// ---- validation routines ----------------------------------------------------------------

TEST(VdiValidation, LimOrderOfChecksOnByteAndWordFields) {
  // after is the value the field must hold once the call returns; for a refused put that is the
  // old pending value.
  struct Case {
    const vtsp::vdi::Field* field;
    uint32_t pending, value, lower, upper;
    HRESULT expected;
    uint32_t after;
  };
  // The rows fix the order of the checks. Equality with the pending value comes first: 3 passes
  // although the limits are 5 to 9. Next, a pending marker refuses other values, even 1 within 0
  // to 1. The limits come last and apply to the value cut to the field's width: 0x105 is 261, yet
  // it passes an upper limit of 9 because the byte is 5.
  const Case cases[] = {
      {&kByte, 3, 3, 5, 9, S_OK, 3},                      // the pending value passes any limit
      {&kByte, 250, 250, 0, 1, S_OK, 250},                // even the marker
      {&kByte, 250, 1, 0, 1, E_DEVICE_NOT_SUPPORTED, 250},
      {&kByte, 4, 5, 5, 9, S_OK, 5},                      // both limits inclusive
      {&kByte, 4, 9, 5, 9, S_OK, 9},
      {&kByte, 4, 10, 5, 9, E_INVALIDARG, 4},
      {&kByte, 4, 0x105, 0, 9, S_OK, 5},                  // a wider value stores its low byte
      {&kWord, 64250, 1, 0, 2, E_DEVICE_NOT_SUPPORTED, 64250},
      {&kWord, 250, 2, 0, 2, S_OK, 2},                    // 250 is a value of a 16-bit field
      {&kWord, 1, 64250, 0, 65535, S_OK, 64250},          // the object itself may store it
  };
  for (const Case& c : cases) {
    record r(kTestLayout);
    // A plain set makes no checks, which is how the marker gets into the pending record here.
    r.set(*c.field, c.pending);
    EXPECT_EQ(vt::vdi::SetVdiDataWithLim(r, *c.field, c.value, c.lower, c.upper), c.expected)
        << c.field->name << " " << c.pending << " <- " << c.value;
    EXPECT_EQ(r.get(*c.field), c.after);
  }
}

TEST(VdiValidation, ExListEndsAtTheFirstEndMark) {
  // The 7 behind the end mark is there to be refused: the scan has to stop at the mark, not at the
  // end of the array.
  const BYTE list[] = {1, 6, vt::vdi::kListEnd, 7};
  struct Case {
    uint32_t value;
    HRESULT expected;
  };
  for (const Case c : {Case{1, S_OK}, Case{6, S_OK}, Case{7, E_INVALIDARG}, Case{255, E_INVALIDARG}, Case{0, E_INVALIDARG}}) {
    record r(kTestLayout);
    // 0x20 is none of the values tried and not the marker 250, so neither the pending-value
    // shortcut nor the marker check can decide the result.
    r.set(kByte, 0x20);
    EXPECT_EQ(vt::vdi::SetVdiDataWithLimEx(r, kByte, c.value, list), c.expected) << c.value;
  }
  record r(kTestLayout);
  r.set(kByte, 9);
  // A list of only the end mark allows no new value. 9 passes because it is already pending; 1 is
  // refused.
  const BYTE empty[] = {vt::vdi::kListEnd};
  EXPECT_EQ(vt::vdi::SetVdiDataWithLimEx(r, kByte, 9, empty), S_OK);  // the pending value, even so
  EXPECT_EQ(vt::vdi::SetVdiDataWithLimEx(r, kByte, 1, empty), E_INVALIDARG);
}

// Value v is allowed when bit v of the mask is set and v is below the bit count. Mask 0x13 is
// binary 10011, which gives 0, 1 and 4.
TEST(VdiValidation, Ex2AllowsTheNumbersOfTheSetLowBits) {
  struct Case {
    uint32_t mask;
    unsigned bits;
    std::vector<uint32_t> allowed;
  };
  const Case cases[] = {
      {0x13, 6, {0, 1, 4}},
      {0x3FFF | 0x4000, 14, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},  // bit 14 is beyond the 14 bits
      {0x2000, 14, {13}},
      {0x80000001u, 32, {0, 31}},
      {0, 32, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> allowed;
    // The loop runs past 31 so that a shift that wraps would show: with mask 0x80000001, value 32
    // must not be taken for bit 0.
    for (uint32_t v = 0; v < 40; ++v) {
      record r(kTestLayout);
      // 200 lies outside the tried range 0 to 39, so no value passes merely by being equal to the
      // pending one.
      r.set(kByte, 200);
      if (vt::vdi::SetVdiDataWithLimEx2(r, kByte, v, c.mask, c.bits) == S_OK) allowed.push_back(v);
    }
    EXPECT_EQ(allowed, c.allowed) << std::hex << c.mask;
  }
}

TEST(VdiValidation, RecordingFormatListFollowsTheTableInRowOrder) {
  // Returns the codes without their end mark, after checking that the mark stands right behind the
  // last one. With every mask bit set that is 31 codes and a mark, so the array needs at least 32
  // places.
  auto codes = [](uint32_t mask) {
    const vt::vdi::format_list list = vt::vdi::RecordingFormatList(mask);
    EXPECT_EQ(list.codes[list.count], vt::vdi::kListEnd);
    return std::vector<BYTE>(list.codes.begin(), list.codes.begin() + list.count);
  };
  // Bit n of the mask selects row n, and the codes come out in row order, not sorted. In
  // 0x80000020 bits 5 and 31 are set, which gives 20 and 63.
  EXPECT_THAT(codes(0x0000000F), ElementsAre(1, 0, 6, 4));
  EXPECT_THAT(codes(0x00000010), ElementsAre());  // row 4 allows nothing
  EXPECT_THAT(codes(0x80000020), ElementsAre(20, 63));
  EXPECT_THAT(codes(0xFFFFFFFF),
              ElementsAreArray({1,  0,  6,  4,  20, 22, 16, 18, 21, 23, 17, 19, 48, 50, 52, 49,
                                51, 53, 36, 38, 65, 67, 69, 71, 72, 25, 55, 57, 59, 61, 63}));
  EXPECT_TRUE(vt::vdi::RecordingFormatList(0).empty());
}

// ---- text fields ------------------------------------------------------------------------

class TextFieldTest : public vttest::PluginTest {
 protected:
  static const vt::vdi::class_info& Info() {
    // The static object outlives every engine the fixture builds from it.
    static const vt::vdi::class_info info{
        .class_name = "CTestTextSetting",
        .layout = &kTestLayout,
        .record_export = vt::vdi::find_record_call("VDI_BasicGeneralSetting"),
        .capabilities = {},
        .capability_exports = {},
        .style = &vt::vdi::calls_style,
        .kind = vt::vdi::object_kind::setting,
    };
    return info;
  }
  static vt::vdi::resolved_property AuthorId() {
    vt::vdi::resolved_property p;
    p.name = "AuthorID";
    p.field = &kText;
    p.kind = vt::vdi::rule_kind::text;
    // The limit counts text bytes and is smaller than the 18-byte field, so the longest text still
    // has room for its zero.
    p.upper.value = 16;
    return p;
  }
  HRESULT Put(const WCHAR* text) {
    // The temporary string lives until the end of this statement, so the raw pointer stays valid
    // for the whole call.
    return engine_.put_text(AuthorId(), vt::unique_bstr::copy_of(text).get());
  }
  std::string PendingText() {
    const auto bytes = engine_.pending().bytes(kText);
    // Takes all 18 bytes and doesn't stop at a zero, so a test can also see what lies behind the
    // terminator.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  vt::vdi::engine engine_{Info()};
};

TEST_F(TextFieldTest, PutCountsBytesOfTheThreadCodePage) {
  // The filler shows which bytes a put touches: 16 of text, one zero, and the eighteenth still
  // 0xEE.
  std::fill_n(engine_.pending().bytes(kText).begin(), kText.width, 0xEE);
  EXPECT_EQ(Put(W("ABCDEFGHIJKLMNOP")), S_OK);  // 16 bytes
  EXPECT_EQ(PendingText(), std::string("ABCDEFGHIJKLMNOP\0\xEE", 18));  // bytes and zero; the rest as it was
  EXPECT_EQ(Put(W("ABCDEFGHIJKLMNOPQ")), E_INVALIDARG);
  EXPECT_EQ(LogCount("CTestTextSetting::put_AuthorID() : E_INVALIDARG"), 1);
  // The refused put of 17 bytes must leave the earlier text in place.
  EXPECT_EQ(PendingText().substr(0, 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(engine_.pending().get(kTestFields[5]), 0u);  // the field after it

  // The locale belongs to the thread and would carry over into later tests, so it is put back
  // below.
  const LCID saved = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(0x411));  // Japanese: code page 932, two bytes per kana
  EXPECT_EQ(Put(W("\u3042\u3044\u3046\u3048\u304a\u304b\u304d\u304f")), S_OK);  // 8 kana, 16 bytes
  // Nine characters would pass a limit of 16 characters; they fail because each takes two bytes.
  EXPECT_EQ(Put(W("\u3042\u3044\u3046\u3048\u304a\u304b\u304d\u304f\u3051")), E_INVALIDARG);  // 18 bytes
  EXPECT_EQ(Put(W("\u3042\u3044\u3046\u3048\u304a\u304b\u304dA")), S_OK);  // 15 bytes
  SetThreadLocale(saved);
  EXPECT_EQ(Put(W("")), S_OK);
  EXPECT_EQ(PendingText()[0], '\0');
}

TEST_F(TextFieldTest, GetTrimsTrailingBlanksInTheCopyItReads) {
  record& device = engine_.device();
  const std::string raw = "A B  ";  // inner blank, two trailing blanks, then zeros
  std::copy(raw.begin(), raw.end(), device.bytes(kText).begin());
  vt::unique_bstr text;
  ASSERT_EQ(vt::vdi::engine::get_text(device, kText, text.put()), S_OK);
  EXPECT_EQ(VtToUtf8(text.view()), "A B");
  // Trimming writes zeros over the blanks in the record passed in, so get_text changes its
  // argument. Only the blanks at the end go; the one at index 1 stays.
  EXPECT_EQ(device.bytes(kText)[3], 0);
  EXPECT_EQ(device.bytes(kText)[4], 0);
  EXPECT_EQ(device.bytes(kText)[1], ' ');

  // A field without a zero byte ends at its width.
  std::fill_n(device.bytes(kText).begin(), kText.width, 'x');
  // A nonzero byte right behind the field: a read that ran past the width would return more than
  // 18 characters.
  device.set(kTestFields[5], 'y');
  ASSERT_EQ(vt::vdi::engine::get_text(device, kText, text.put()), S_OK);
  EXPECT_EQ(text.length(), 18u);
}

// ---- trace patterns ---------------------------------------------------------------------

TEST(VdiTraceLines, PatternsTakeTheNamesAndTheCode) {
  using vt::vdi::calls_style;
  using vt::vdi::colon_style;
  EXPECT_EQ(format_trace_line(calls_style.routine,
                              {.class_name = "CVTSPBasicPlaybackSetting", .property = "Volume", .routine = "SetVdiDataWithLim"},
                              E_INVALIDARG),
            "CVTSPBasicPlaybackSetting::put_Volume() SetVdiDataWithLim() : failed 0x80070057");
  EXPECT_EQ(format_trace_line(colon_style.routine,
                              {.class_name = "CVTSPSecuritySetting", .property = "PINCodeLockSetting",
                               .routine = "SetVdiDataWithLim"},
                              E_DEVICE_NOT_SUPPORTED),
            "CVTSPSecuritySetting::put_PINCodeLockSetting : SetVdiDataWithLim Error 0x8005000c");
  EXPECT_EQ(format_trace_line(colon_style.refresh,
                              {.class_name = "CVTSPRecorderCoreInfo", .op = "Refresh", .export_name = "VDI_RecordCoreInfo"},
                              E_UNSUPPORTED_FUNCTION),
            "CVTSPRecorderCoreInfo::Refresh : VDI_RecordCoreInfo Error 0xffffffff");
  // A placeholder the formatter doesn't know stays in the line as it is, and the code is still
  // filled in as eight hex digits.
  EXPECT_EQ(format_trace_line("{class}::{op}() UpdateCurrentSetting() : failed 0x%08x {other}",
                              {.class_name = "CVTSPAdvancedDisplaySetting", .op = "Flush"}, 1),
            "CVTSPAdvancedDisplaySetting::Flush() UpdateCurrentSetting() : failed 0x00000001 {other}");
  // A null pattern gives an empty line.
  EXPECT_EQ(format_trace_line(nullptr, {.class_name = "C"}, 0), "");
}

// ---- the shared layouts -------------------------------------------------------------------

TEST(VdiRecordLayouts, LookupsByNameExportAndObject) {
  using namespace vtsp::vdi;
  // One lookup takes three kinds of name: the export name with or without the VTSP_ prefix, and
  // the object name, which can differ from the export, as RecorderCoreInfo does from
  // RecordCoreInfo.
  EXPECT_EQ(FindLayout("VDI_RecordCoreInfo"), &kRecordCoreInfo);
  EXPECT_EQ(FindLayout("VTSP_VDI_RecordCoreInfo"), &kRecordCoreInfo);
  EXPECT_EQ(FindLayout("RecorderCoreInfo"), &kRecordCoreInfo);
  EXPECT_EQ(FindLayout("RecordVoiceGuidance"), &kRecorderVoiceGuidanceInfo);
  EXPECT_EQ(FindLayout("VDI_NoSuchRecord"), nullptr);
  for (const RecordLayout* layout : kRecordLayouts) {
    EXPECT_TRUE(IsWellFormed(*layout)) << layout->name;
    // an entry record travels through an indexed export (one more argument) and heads no object
    if (IsEntryExport(layout->exportName)) {
      EXPECT_EQ(layout->objectName, nullptr) << layout->exportName;
    } else {
      // Every record that isn't an entry record must have a call in the framework's table, so a
      // new layout needs its call added there too.
      EXPECT_NE(vt::vdi::find_record_call(layout->exportName), nullptr) << layout->exportName;
    }
  }
  const Field& backSkip = *FindField(kBasicPlaybackSetting, "BackSkipSetting");
  // The marker follows the field: 64250 for this 16-bit one, 250 for the byte Volume, and 0 for
  // RecMode and ModelName.
  EXPECT_EQ(NotSupportedMarker(backSkip), 64250u);
  EXPECT_EQ(NotSupportedMarker(*FindField(kBasicPlaybackSetting, "Volume")), 250u);
  EXPECT_EQ(NotSupportedMarker(*FindField(kRecordSupportInfo, "RecMode")), 0u);
  EXPECT_EQ(NotSupportedMarker(*FindField(kRecordCoreInfo, "ModelName")), 0u);

  uint8_t bytes[28] = {};
  // The two bytes differ, so a swapped order would show; the marker 64250 is 0xFAFA and would hide
  // it. Read as signed, 0xFAFB is 64251 - 65536 = -1285.
  WriteUnsigned(bytes, backSkip, 0xFAFB);
  EXPECT_EQ(bytes[17], 0xFB);  // little-endian at an odd offset
  EXPECT_EQ(bytes[18], 0xFA);
  EXPECT_EQ(ReadUnsigned(bytes, backSkip), 0xFAFBu);
  EXPECT_EQ(ReadSigned(bytes, backSkip), -1285);

  uint8_t core[122] = {};
  const Field& model = *FindField(kRecordCoreInfo, "ModelName");
  EXPECT_TRUE(WriteText(core, model, "DS-9000"));
  EXPECT_EQ(ReadText(core, model), "DS-9000");
  EXPECT_TRUE(WriteText(core, model, "0123456789"));  // all ten bytes, no zero
  // A nonzero byte outside the field. With no zero inside the field, the reader has to stop at its
  // width.
  core[34] = 'S';
  EXPECT_EQ(ReadText(core, model), "0123456789");
  // Eleven bytes don't fit, and the refusal comes before anything is written: the old text is
  // still read back below.
  EXPECT_FALSE(WriteText(core, model, "0123456789A"));
  EXPECT_EQ(ReadText(core, model), "0123456789");
}

}  // namespace
