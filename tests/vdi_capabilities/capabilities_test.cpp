// The seven capability descriptors against a test plug-in: creation and binding,
// every field through its property, Refresh, the trace lines of each style, and
// the members that call the plug-in (icons, voice guidance).
#include <gmock/gmock.h>

#include <array>
#include <string>

#include "vdi_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vttest::Creator;
using vttest::Hex;
using vttest::kRefused;
using vttest::kVdiHandle;
using vttest::Number;
using vttest::RecordBytes;
using vtsp::vdi::FieldKind;
using vtsp::vdi::RecordLayout;

// One row of the table that drives the parameterized suite. The tests take from it the factory to
// call, the byte layout to fill and check, the interfaces the object must answer and the form of
// its trace lines, so a descriptor added to the table gets the whole suite without further code.
struct Descriptor {
  const char* className;
  Creator create;
  const RecordLayout* layout;
  // Must not be empty: CreateOver asks for the last entry, and the properties of the whole chain
  // are then read through that one interface.
  std::vector<const IID*> interfaces;  // the chain, first to last
  // Selects the message form that Line builds; it has no influence on how the object is created or
  // read.
  bool callsStyle;                     // traces like the setting objects
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Descriptor. Failure messages then show the class name instead of the struct's raw bytes.
void PrintTo(const Descriptor& d, std::ostream* os) { *os << d.className; }

// The order matters: the tests below that need one particular descriptor pick it by index, from 0
// for the core information to 6 for the icon data. Append new rows at the end, or adjust those
// indexes.
const Descriptor kDescriptors[] = {
    {"CVTSPRecorderCoreInfo", vt::vdi::CreateRecorderCoreInfo, &vtsp::vdi::kRecordCoreInfo,
     {&IID_IVTSPRecorderCoreInfo, &IID_IVTSPRecorderCoreInfo2, &IID_IVTSPRecorderCoreInfo3, &IID_IVTSPRecorderCoreInfo4,
      &IID_IVTSPRecorderCoreInfo5, &IID_IVTSPRecorderCoreInfo6},
     false},
    {"CVTSPPlaybackSupportInfo", vt::vdi::CreatePlaybackSupportInfo, &vtsp::vdi::kPlaybackSupportInfo,
     {&IID_IVTSPPlaybackSupportInfo, &IID_IVTSPPlaybackSupportInfo2}, false},
    {"CVTSPRecordSupportInfo", vt::vdi::CreateRecordSupportInfo, &vtsp::vdi::kRecordSupportInfo,
     {&IID_IVTSPRecordSupportInfo, &IID_IVTSPRecordSupportInfo2}, false},
    {"CVTSPDisplaySupportInfo", vt::vdi::CreateDisplaySupportInfo, &vtsp::vdi::kDisplaySupportInfo,
     {&IID_IVTSPDisplaySupportInfo}, true},
    {"CVTSPRecordVoiceGuidance", vt::vdi::CreateRecordVoiceGuidance, &vtsp::vdi::kRecorderVoiceGuidanceInfo,
     {&IID_IVTSPRecordVoiceGuidance, &IID_IVTSPRecordVoiceGuidance2, &IID_IVTSPRecordVoiceGuidance3}, false},
    {"CVTSPRecorderFolderStructure", vt::vdi::CreateRecorderFolderStructure, &vtsp::vdi::kRecorderFolderStructure,
     {&IID_IVTSPRecorderFolderStructure, &IID_IVTSPRecorderFolderStructure2, &IID_IVTSPRecorderFolderStructure3},
     false},
    {"CVTSPRecordIconData", vt::vdi::CreateRecordIconData, &vtsp::vdi::kRecorderIconDataInfo,
     {&IID_IVTSPRecordIconData}, false},
};

// A record in which every field holds a value of its own: integers from their
// offset, text "T" + offset, bytes counting up.
RecordBytes Filled(const RecordLayout& layout, uint32_t salt = 0) {
  // The second argument is the version the record carries, which the tests read back as 300, or
  // 301 with salt 1. That is why the loop below leaves dwVersion alone.
  RecordBytes r(layout, 300 + salt);
  for (const auto& f : layout) {
    // The bitwise test binds tighter than &&, so a field without a property is skipped unless it
    // is Reserved. Reserved bytes are filled too, so they hold a pattern rather than blanks.
    if (f.flags & vtsp::vdi::kNoProperty && f.kind != FieldKind::Reserved) continue;
    switch (f.kind) {
      case FieldKind::Unsigned:
        if (std::string_view(f.name) == "dwVersion") break;
        // The multiplier has four different bytes, so a field read with the wrong width or byte
        // order gives another number. Offset 12 gives 0x01030507 * 13 = 0x0D27415B, of which a
        // two-byte field keeps 0x415B; salt 1 makes it 0x415C. Large offsets wrap around in 32
        // bits, which is harmless because the expectation is read from the same record.
        r.Set(f.name, (0x01030507u * (f.offset + 1) + salt) & vtsp::vdi::MaxValue(f));
        break;
      case FieldKind::Text:
        // A field at offset 24 holds "T24", or "T25" with salt 1.
        r.SetBytes(f.name, "T" + std::to_string(f.offset + salt));
        break;
      default: {
        std::string bytes;
        // The sum is cut to one byte, so the pattern wraps in fields at high offsets.
        for (unsigned i = 0; i < f.width; ++i) bytes += static_cast<char>(0x40 + f.offset + i + salt);
        r.SetBytes(f.name, bytes);
        break;
      }
    }
  }
  return r;
}

// Takes the length from the BSTR itself, so a zero character inside the text would survive and
// show up in a comparison. A null BSTR counts as empty text.
std::string Narrow(BSTR b) { return b == nullptr ? std::string() : VtToUtf8(VtString(b, SysStringLen(b))); }

// Reads a text property by name through IDispatch, the way a script client would. The value is
// written only when the call succeeds with a BSTR; otherwise the caller's string keeps its old
// content, so check the returned HRESULT as well.
HRESULT GetText(IDispatch* object, const std::string& name, std::string* value) {
  DISPPARAMS none{};
  vt::unique_variant result;
  const HRESULT hr = object->Invoke(vttest::DispidOf(object, name), IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(result.vt, VT_BSTR) << name;
    if (result.vt == VT_BSTR) *value = Narrow(result.bstrVal);
  }
  return hr;
}

// Adds to the plug-in and configuration object of VdiTest the steps the descriptor tests share:
// store a record in the plug-in, create the descriptor over it, and read it through object_.
class DescriptorTest : public vttest::VdiTest {
 protected:
  // Stores the record first because the descriptor reads it during creation. The previous object
  // is released and the inner list emptied, so a test can call this repeatedly and the new
  // descriptor is the first entry of inners. On failure object_ stays null, and D() must not be
  // used.
  HRESULT CreateOver(const Descriptor& d, const RecordBytes& r) {
    Store(r);
    object_ = nullptr;
    config_->inners.clear();
    const HRESULT hr = Create(d.create);
    if (SUCCEEDED(hr)) {
      // Asks the outer object, as a client would, which also shows that the configuration object
      // passes the request on to its new inner. The pointer is stored as IDispatch, so the last
      // interface of each chain has to derive from IDispatch.
      EXPECT_EQ(config_->Unknown()->QueryInterface(*d.interfaces.back(), object_.put_void()), S_OK);
    }
    return hr;
  }
  // The full export name, as the plug-in control expects it for results and call counts. The
  // layout's own exportName lacks the VTSP_ prefix and is the form that appears in trace lines.
  std::string Export(const Descriptor& d) { return ExportOf(*d.layout); }
  // Builds the expected trace line for a failed step. The plain style gives
  // "CVTSPPlaybackSupportInfo::FinalConstruct : VDI_PlaybackSupportInfo Error 0xffffffff"; the
  // other style names the member the call went through, with a separate form for QueryInterface.
  std::string Line(const Descriptor& d, const char* op, const std::string& callee, HRESULT hr) {
    const std::string c = d.className;
    if (!d.callsStyle) return c + "::" + op + " : " + callee + " Error " + Hex(hr);
    if (callee == "QueryInterface") return c + "::" + op + "() m_pOuterUnknown->QueryInterface() : failed " + Hex(hr);
    // The word before the code depends on the operation. The lines are compared character by
    // character, so both spellings must stay exactly as the component writes them.
    return c + "::" + op + "() m_pServiceProvider->" + callee + "() : " +
           (std::string(op) == "FinalConstruct" ? "faied " : "failed ") + Hex(hr);
  }
  IDispatch* D() { return object_.get(); }

  vt::com::com_ptr<IDispatch> object_;  // the chain's last interface
};

// Tests of this suite run once for each row of kDescriptors and must therefore hold for every
// descriptor, whatever its fields or trace style.
class EveryDescriptor : public DescriptorTest, public ::testing::WithParamInterface<Descriptor> {};

TEST_P(EveryDescriptor, ReadsItsRecordOnceWhenCreated) {
  const Descriptor& d = GetParam();
  ASSERT_EQ(CreateOver(d, Filled(*d.layout)), S_OK);
  // Creation may ask the outer object for its context once, and the next check allows a single VDI
  // call, so an additional read would be noticed.
  EXPECT_EQ(config_->contextQueries, 1);
  EXPECT_THAT(VdiCalls(), ElementsAre(Export(d)));
  EXPECT_EQ(CallsOf(Export(d))[0].args[0], VDI_MODE_GET);
  EXPECT_EQ(Number(D(), "Version"), 300u);
  EXPECT_THAT(LogErrors(), IsEmpty());
}

TEST_P(EveryDescriptor, EveryFieldComesBackThroughItsPropertyWithoutAPluginCall) {
  const Descriptor& d = GetParam();
  const RecordBytes r = Filled(*d.layout);
  ASSERT_EQ(CreateOver(d, r), S_OK);
  // A null name counts the calls of all exports. Comparing this number again after the loop shows
  // that the properties are answered from the record the object holds.
  const uint32_t calls = P().CallCount(nullptr);
  int checked = 0;
  for (const auto& f : *d.layout) {
    // The version is left out because its property is called "Version", not by the field's name.
    if (f.flags & vtsp::vdi::kNoProperty || std::string_view(f.name) == "dwVersion") continue;
    SCOPED_TRACE(f.name);
    if (f.kind == FieldKind::Unsigned) {
      EXPECT_EQ(Number(D(), f.name), r.Get(f.name));
      ++checked;
    } else if (f.kind == FieldKind::Text) {
      std::string text;
      EXPECT_EQ(GetText(D(), f.name, &text), S_OK);
      EXPECT_EQ(text, "T" + std::to_string(f.offset));
      ++checked;
    }
  }
  // Guards against a loop that skipped every field and would pass without having tested anything.
  EXPECT_GT(checked, 0);
  EXPECT_EQ(P().CallCount(nullptr), calls);
}

TEST_P(EveryDescriptor, AnswersItsInterfaceChainOnly) {
  const Descriptor& d = GetParam();
  ASSERT_EQ(CreateOver(d, Filled(*d.layout)), S_OK);
  // The inner object's own IUnknown is asked, not the outer one. The configuration object could
  // answer for other interfaces, which would hide what the descriptor itself supports.
  IUnknown* inner = config_->inners.front().get();
  std::vector<const IID*> yes = d.interfaces;
  yes.push_back(&IID_IDispatch);
  yes.push_back(&IID_IProvideClassInfo);
  for (const IID* iid : yes) {
    vt::com::com_ptr<IUnknown> p;
    EXPECT_EQ(inner->QueryInterface(*iid, p.put_void()), S_OK);
  }
  // Interfaces of other objects stand as samples for everything outside the chain.
  for (const IID* iid : {&IID_IVTSPBasicPlaybackSetting, &IID_IVTSPDVRConfiguration, &IID_IVTSPVeltraDeviceInfo}) {
    vt::com::com_ptr<IUnknown> p;
    EXPECT_EQ(inner->QueryInterface(*iid, p.put_void()), E_NOINTERFACE);
  }
}

TEST_P(EveryDescriptor, FailedFirstReadLeavesNoObject) {
  const Descriptor& d = GetParam();
  // kRefused is a negative result, so the export returns it without touching the record. It must
  // be set before CreateOver, since the read takes place inside the creation.
  P().SetResult(Export(d).c_str(), kRefused);
  EXPECT_EQ(CreateOver(d, Filled(*d.layout)), kRefused);
  // A failed creation must not leave a half-built inner object registered with the configuration.
  EXPECT_TRUE(config_->inners.empty());
  EXPECT_THAT(LogErrors(), ElementsAre(Line(d, "FinalConstruct", d.layout->exportName, kRefused)));
}

TEST_P(EveryDescriptor, OutsideAConfigurationObjectItIsNotCreated) {
  const Descriptor& d = GetParam();
  // With a valid record in place, a refusal cannot be blamed on missing plug-in data.
  Store(Filled(*d.layout));
  vt::com::com_ptr<vttest::ForeignOuter> foreign;
  ASSERT_EQ(vt::com::make(foreign), S_OK);
  vt::com::com_ptr<IUnknown> inner;
  // The foreign outer object does not offer what the descriptor asks its owner for. Creation has
  // to stop there with E_NOINTERFACE, before the plug-in is called, as the empty call list below
  // shows.
  EXPECT_EQ(d.create(foreign->Unknown(), IID_IUnknown, inner.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(inner);
  EXPECT_THAT(VdiCalls(), IsEmpty());
  EXPECT_THAT(LogErrors(), ElementsAre(Line(d, "FinalConstruct", "QueryInterface", E_NOINTERFACE)));
}

TEST_P(EveryDescriptor, RefreshReadsTheRecordAgain) {
  const Descriptor& d = GetParam();
  ASSERT_EQ(CreateOver(d, Filled(*d.layout)), S_OK);
  // Salt 1 raises each integer field by one within its width, so the old and the new value of the
  // probe below differ.
  const RecordBytes changed = Filled(*d.layout, 1);
  Store(changed);
  const vtsp::vdi::Field* first = nullptr;  // the first integer property after the header
  // The first eight bytes are the header with size and version, so the search starts at offset 8
  // to find a field of the descriptor's own.
  for (const auto& f : *d.layout)
    if (first == nullptr && f.offset >= 8 && f.kind == FieldKind::Unsigned) first = &f;
  ASSERT_NE(first, nullptr);
  const vtsp::vdi::Field& probe = *first;
  // The plug-in already holds the changed record at this point, yet the object must still give the
  // old value until Refresh is called.
  EXPECT_EQ(Number(D(), probe.name), Filled(*d.layout).Get(probe.name));
  DISPPARAMS none{};
  const DISPID refresh = vttest::DispidOf(D(), "Refresh");
  ASSERT_EQ(D()->Invoke(refresh, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Number(D(), probe.name), changed.Get(probe.name));
  EXPECT_EQ(Number(D(), "Version"), 301u);
  // One call from the creation and one from Refresh; the property reads in between added none.
  EXPECT_EQ(CallsOf(Export(d)).size(), 2u);

  // Second half: a refused Refresh must return the plug-in's code, write one trace line and keep
  // the values of the last good read.
  P().SetResult(Export(d).c_str(), kRefused);
  EXPECT_EQ(D()->Invoke(refresh, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            kRefused);
  EXPECT_THAT(LogErrors(), ElementsAre(Line(d, "Refresh", d.layout->exportName, kRefused)));
  EXPECT_EQ(Number(D(), probe.name), changed.Get(probe.name));  // the plug-in left the record as it was
}

INSTANTIATE_TEST_SUITE_P(Vdi, EveryDescriptor, ::testing::ValuesIn(kDescriptors),
                         [](const ::testing::TestParamInfo<Descriptor>& case_info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs each name to be unique. Skipping five characters turns
                           // "CVTSPRecorderCoreInfo" into "RecorderCoreInfo".
                           return std::string(case_info.param.className + 5);  // without "CVTSP"
                         });

// ---- fields at their offsets ---------------------------------------------------------------

// Written byte by byte at the offsets the recorder uses, read by property name.
TEST_F(DescriptorTest, FieldsStandAtTheirOffsets) {
  // One field: the raw bytes to place in an otherwise default record, and the number its property
  // must then return. The offsets are written out instead of taken from the layout, so a mistake
  // in the layout table cannot confirm itself.
  struct Case {
    const Descriptor* descriptor;
    const char* property;
    uint16_t offset;
    std::vector<uint8_t> bytes;  // little-endian
    uint32_t expected;
  };
  const Descriptor& core = kDescriptors[0];
  const Descriptor& playback = kDescriptors[1];
  const Descriptor& record = kDescriptors[2];
  const Descriptor& display = kDescriptors[3];
  const Descriptor& guidance = kDescriptors[4];
  const Descriptor& folders = kDescriptors[5];
  const Descriptor& icon = kDescriptors[6];
  // The values are chosen to expose wrong widths, byte order and sign handling: 01 02 03 04 must
  // read 0x04030201, the single byte FA must read 250 and not a negative number, and RecMode has
  // its top bit set. Several fields, such as the two-byte one at offset 41, are not aligned, so
  // the record has to be treated as packed.
  const Case cases[] = {
      {&core, "NumOfMaxVoiceFolder", 12, {0x04, 0x01}, 0x0104},
      {&core, "ButtonType", 88, {0xFF, 0x12}, 0xFF},  // a byte, zero-extended; SaveButton beside it
      {&core, "SaveButton", 88, {0xFF, 0x12}, 0x12},
      {&core, "NumOfMaxFmFolder", 54, {0x02, 0x03}, 0x0302},
      {&core, "EncoderFormatEx", 62, {0x01, 0x02, 0x03, 0x04}, 0x04030201},
      {&core, "SupportFolderInfoFile", 111, {0xFA}, 250},
      {&core, "DaisyFolderAlgorithm", 114, {0x11, 0x22, 0x33, 0x44}, 0x44332211},
      {&core, "RecorderType", 121, {0x07}, 7},
      {&playback, "VoicePlayMode", 8, {0x13, 0x80}, 0x8013},
      {&playback, "MaxPlaySpeed", 14, {0x09}, 9},
      {&playback, "SupportEuphonyMode", 38, {0x05}, 5},
      {&playback, "AlarmSubFolderPathLength", 41, {0x34, 0x12}, 0x1234},
      {&record, "RecMode", 8, {0x0F, 0x00, 0x00, 0x80}, 0x8000000F},
      {&record, "RecTimerSetting", 14, {0x10, 0x02}, 0x0210},
      {&record, "SupportRecSceneUserSetting", 18, {0x03}, 3},
      {&display, "MusicModePlay", 12, {0x22, 0x11}, 0x1122},
      {&guidance, "SupportVolumeLevel", 13, {0x0A}, 10},
      {&guidance, "VoiceGuidanceFileFormat", 14, {0x01, 0x02}, 0x0201},
      {&folders, "VoiceFolderNumberingFormat", 470, {0x02}, 2},
      {&icon, "IconDataSize", 8, {0x00, 0x04}, 0x0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    RecordBytes r(*c.descriptor->layout);
    // Goes around the layout's named setters on purpose; using them would apply the very offsets
    // under test.
    std::copy(c.bytes.begin(), c.bytes.end(), r.bytes().begin() + c.offset);
    ASSERT_EQ(CreateOver(*c.descriptor, r), S_OK);
    EXPECT_EQ(Number(D(), c.property), c.expected);
  }
}

TEST_F(DescriptorTest, TextFieldsLoseTrailingBlanksAndEndAtTheirWidth) {
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  // Ten bytes of model name (24 to 33), eleven of serial number (34 to 44) and one byte for
  // DealerOptionInf at 45. No terminator separates them, so only the field width can end the
  // serial number.
  const std::string raw = std::string("AB        ") + "SN123456789" + "\x5A";  // bytes 24..45
  std::copy(raw.begin(), raw.end(), core.bytes().begin() + 24);
  ASSERT_EQ(CreateOver(kDescriptors[0], core), S_OK);
  std::string text;
  EXPECT_EQ(GetText(D(), "ModelName", &text), S_OK);
  EXPECT_EQ(text, "AB");
  EXPECT_EQ(GetText(D(), "SerialNumber", &text), S_OK);
  EXPECT_EQ(text, "SN123456789");  // all eleven bytes, none of the next field
  EXPECT_EQ(Number(D(), "DealerOptionInf"), 0x5Au);

  RecordBytes folders(vtsp::vdi::kRecorderFolderStructure);
  // The 66 characters occupy bytes 555 to 620 with no terminator written after them, and all of
  // them must come back.
  const std::string full(66, 'F');
  std::copy(full.begin(), full.end(), folders.bytes().begin() + 555);
  // Ends in a blank and also has one before the "A". Trimming must remove the last and keep the
  // inner one.
  const std::string inner = "\\VOICE\\ A ";
  std::copy(inner.begin(), inner.end(), folders.bytes().begin() + 206);
  ASSERT_EQ(CreateOver(kDescriptors[5], folders), S_OK);
  EXPECT_EQ(GetText(D(), "FmFolderPath", &text), S_OK);
  EXPECT_EQ(text, full);
  EXPECT_EQ(GetText(D(), "VoiceFolderPath", &text), S_OK);
  EXPECT_EQ(text, "\\VOICE\\ A");
  // A text field that was never filled succeeds with empty text and is no error.
  EXPECT_EQ(GetText(D(), "DaisyFolderPath", &text), S_OK);
  EXPECT_EQ(text, "");
}

TEST_F(DescriptorTest, PluginWithoutThePlaybackCapabilityExport) {
  // This module has no VTSP_VDI_PlaybackSupportInfo at all, unlike an export that refuses. The
  // creation fails with the component's own code, which the trace line shows as 0xffffffff.
  Open("vtadcom_test_sparsevdi");
  EXPECT_EQ(CreateOver(kDescriptors[1], Filled(vtsp::vdi::kPlaybackSupportInfo)), E_UNSUPPORTED_FUNCTION);
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPPlaybackSupportInfo::FinalConstruct : VDI_PlaybackSupportInfo Error 0xffffffff"));
}

// ---- members of their own -----------------------------------------------------------------

TEST_F(DescriptorTest, PlayOptionArbiterInfoIsOneOfEightBytes) {
  RecordBytes r(vtsp::vdi::kPlaybackSupportInfo);
  // Fills ten bytes, 28 to 37, although the property covers eight. Index 7 reads 0xA7 from byte
  // 35; an index of 8 let through by mistake would meet 0xA8 instead of a harmless zero.
  for (int i = 0; i < 10; ++i) r.bytes()[28 + i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(CreateOver(kDescriptors[1], r), S_OK);
  auto playback = Query<IVTSPPlaybackSupportInfo2>();
  for (ULONG i = 0; i < 8; ++i) {
    BYTE value = 0;
    EXPECT_EQ(playback->get_PlayOptionArbiterInfo(i, &value), S_OK);
    EXPECT_EQ(value, 0xA0 + i);
  }
  // The first index past the end and the largest possible one. Both are refused, traced with the
  // index, and leave the caller's byte at 0x55.
  for (ULONG i : {8ul, 0xFFFFFFFFul}) {
    BYTE value = 0x55;
    EXPECT_EQ(playback->get_PlayOptionArbiterInfo(i, &value), E_INVALIDARG);
    EXPECT_EQ(value, 0x55);
  }
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPPlaybackSupportInfo::get_PlayOptionArbiterInfo : E_INVALIDARG IndexNo 0x00000008",
                                    "CVTSPPlaybackSupportInfo::get_PlayOptionArbiterInfo : E_INVALIDARG IndexNo 0xffffffff"));
}

class IconTest : public DescriptorTest {
 protected:
  // Creates the icon descriptor with an icon data size of 6, matching the six bytes the data test
  // stores in the plug-in.
  vt::com::com_ptr<IVTSPRecordIconData> Icons() {
    RecordBytes r(vtsp::vdi::kRecorderIconDataInfo);
    r.Set("IconDataSize", 6);
    EXPECT_EQ(CreateOver(kDescriptors[6], r), S_OK);
    return Query<IVTSPRecordIconData>();
  }
  // One export serves two members: get_NumOfIconEntry uses its count (index 0 in the control),
  // get_IconHandle its handle (index 1).
  static constexpr const char* kHandles = "VTSP_VDI_GetIconHandle";
};

TEST_F(IconTest, IconDataFillsTheClientsBuffer) {
  auto icons = Icons();
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  P().SetRecord("VTSP_VDI_GetIconData", kVdiHandle, 0, data, 6);
  // Two bytes longer than the icon data, so that icon bytes landing past the sixth would show.
  std::array<BYTE, 8> buffer{};
  EXPECT_EQ(icons->GetIconData(buffer.data()), S_OK);
  EXPECT_THAT(buffer, ElementsAre(1, 2, 3, 4, 5, 6, 0, 0));
  P().SetResult("VTSP_VDI_GetIconData", kRefused);
  // The plug-in's error code is not handed to the client: it becomes S_FALSE, with a trace line.
  EXPECT_EQ(icons->GetIconData(buffer.data()), S_FALSE);
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPRecordIconData::GetIconData : S_FALSE"));
}

TEST_F(IconTest, IconHandleOfAnEntry) {
  auto icons = Icons();
  // Entry 3, index 1: the handle returned for the fourth icon when counting from 0.
  P().SetValue(kHandles, kVdiHandle, 3, 1, 0xABC);
  HICON icon = nullptr;
  EXPECT_EQ(icons->get_IconHandle(3, &icon), S_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(icon), 0xABCu);
  vttest::Call call;
  ASSERT_TRUE(P().LastCall(kHandles, &call));
  EXPECT_EQ(call.args[0], 3u);  // the entry number went in
  // Here the address of a handle variable is passed; the count query passes null in its place.
  EXPECT_NE(call.args[1], 0u);
  // A null out-pointer is answered with E_POINTER and leaves no trace line, as the log check at
  // the end shows.
  EXPECT_EQ(icons->get_IconHandle(3, nullptr), E_POINTER);

  P().SetResult(kHandles, kRefused);
  EXPECT_EQ(icons->get_IconHandle(3, &icon), S_FALSE);
  // The variable still held 0xABC from the first call, so null proves that a failure clears it.
  EXPECT_EQ(icon, nullptr);
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPRecordIconData::get_IconHandle : S_FALSE"));
}

TEST_F(IconTest, NumOfIconEntryNeverFails) {
  auto icons = Icons();
  P().SetValue(kHandles, kVdiHandle, 0, 0, 0x12345);
  USHORT count = 0;
  EXPECT_EQ(icons->get_NumOfIconEntry(&count), S_OK);
  EXPECT_EQ(count, 0x2345);  // the low 16 bits
  vttest::Call call;
  ASSERT_TRUE(P().LastCall(kHandles, &call));
  EXPECT_EQ(call.args[0], 0u);  // the count went in as 0
  EXPECT_EQ(call.args[1], 0u);  // no handle pointer
  P().SetResult(kHandles, kRefused);
  // A value other than 0 makes sure that the zero below was written by the member and not left
  // over.
  count = 9;
  EXPECT_EQ(icons->get_NumOfIconEntry(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_THAT(LogErrors(), IsEmpty());
}

TEST_F(IconTest, PluginWithoutTheIconExports) {
  Open("vtadcom_test_sparsevdi");
  // The variant still has the export that delivers the icon record, so the descriptor is created
  // normally and only its extra members find nothing to call.
  auto icons = Icons();
  ASSERT_TRUE(icons);
  USHORT count = 9;
  EXPECT_EQ(icons->get_NumOfIconEntry(&count), S_OK);
  EXPECT_EQ(count, 0);
  // Starts as a non-null dummy, so that the null below shows the member cleared it.
  HICON icon = reinterpret_cast<HICON>(1);
  EXPECT_EQ(icons->get_IconHandle(0, &icon), S_FALSE);
  EXPECT_EQ(icon, nullptr);
  BYTE buffer[8] = {};
  EXPECT_EQ(icons->GetIconData(buffer), S_FALSE);
}

// Both guidance members under test use the same plug-in export but treat its bytes, its flag and
// its failures differently. PluginFile sets the bytes and the flag together for the next call.
class VoiceGuidanceTest : public DescriptorTest {
 protected:
  vt::com::com_ptr<IVTSPRecordVoiceGuidance3> Guidance() {
    EXPECT_EQ(CreateOver(kDescriptors[4], Filled(vtsp::vdi::kRecorderVoiceGuidanceInfo)), S_OK);
    return Query<IVTSPRecordVoiceGuidance3>();
  }
  void PluginFile(const std::string& bytes, uint64_t flag) {
    P().SetRecord(kFile, kVdiHandle, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    P().SetValue(kFile, kVdiHandle, 0, 0, flag);
  }
  static constexpr const char* kFile = "VTSP_VDI_GetVoiceGuidanceFile";
};

TEST_F(VoiceGuidanceTest, EnumVoiceGuidanceFileNamesTheFile) {
  auto guidance = Guidance();
  // The explicit length of 17 (12 characters, a zero and "rest") is needed because a plain literal
  // would end at the zero. The name must stop there even though the plug-in delivers more.
  PluginFile(std::string("GUIDE_EN.VGF\0rest", 17), 1);
  vt::unique_bstr name;
  BYTE more = 0x77;
  EXPECT_EQ(guidance->get_EnumVoiceGuidanceFile(name.put(), &more), S_OK);
  EXPECT_EQ(Narrow(name.get()), "GUIDE_EN.VGF");
  EXPECT_EQ(more, 0x77);  // the flag is not passed on

  P().SetResult(kFile, kRefused);
  const vt::unique_bstr given = vt::unique_bstr::copy_of(W("old"));
  // Only lends the pointer: given still owns "old" and frees it at the end of the test. The member
  // must therefore overwrite the out-argument without freeing what it held.
  BSTR out = given.get();
  EXPECT_EQ(guidance->get_EnumVoiceGuidanceFile(&out, &more), kRefused);
  EXPECT_EQ(out, nullptr);
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPRecordVoiceGuidance::get_EnumVoiceGuidanceFile : VDI_GetVoiceGuidanceFile "
                                    "Error 0x80041234"));
}

TEST_F(VoiceGuidanceTest, GetSupportVoiceGuidanceFollowsTheFlag) {
  auto guidance = Guidance();
  std::array<BYTE, 4> buffer{};
  // Three bytes without a terminator, so the fourth byte of the buffer keeps its 0.
  PluginFile("\x01\x02\x03", 1);
  EXPECT_EQ(guidance->GetSupportVoiceGuidance(buffer.data()), S_OK);
  EXPECT_THAT(buffer, ElementsAre(1, 2, 3, 0));
  PluginFile("\x01", 0);
  // A cleared flag means "not supported" even though the export succeeded and delivered a byte.
  // This case writes no trace line; the single line checked below comes from the refused call.
  EXPECT_EQ(guidance->GetSupportVoiceGuidance(buffer.data()), E_FUNCTION_NOT_SUPPORTED);
  P().SetResult(kFile, kRefused);
  EXPECT_EQ(guidance->GetSupportVoiceGuidance(buffer.data()), S_FALSE);
  EXPECT_THAT(LogErrors(), ElementsAre("CVTSPRecordVoiceGuidance::GetSupportVoiceGuidance : S_FALSE"));
}

TEST_F(VoiceGuidanceTest, PluginWithoutTheGuidanceExport) {
  Open("vtadcom_test_sparsevdi");
  auto guidance = Guidance();
  BSTR name = nullptr;
  BYTE more = 0;
  // With the export absent, this member reports the component's code and leaves a null name, while
  // GetSupportVoiceGuidance answers S_FALSE as it does for a refusal.
  EXPECT_EQ(guidance->get_EnumVoiceGuidanceFile(&name, &more), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(name, nullptr);
  BYTE buffer[4] = {};
  EXPECT_EQ(guidance->GetSupportVoiceGuidance(buffer), S_FALSE);
}

}  // namespace
