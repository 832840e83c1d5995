// The plug-in's exports against the shapes the component calls them with:
// lifecycle and enumeration, the internal device, identity, recorder
// configuration and storage, buffer limits and unknown handles.
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <tuple>

#include "sim_fixture.h"

namespace simtest {
namespace {

using Exports = SimTest;

// The tests rely on no attached device ever holding this handle, so a refusal can be put down to
// the handle alone.
constexpr uint32_t kUnknown = 0xDEAD;

// Load without Initialize gives a module whose exports can be called while it has no devices yet.
// The handle 1 passed here is never looked up: the missing initialization has to be reported
// first, not an unknown device.
TEST_F(Exports, EverythingFailsBeforeInitialize) {
  Load();
  VTSP_DEVICE_INFO info;
  uint32_t value = 0;
  EXPECT_EQ(api_.PrepareDeviceEnumration(&value), VTSIM_E_NOT_INITIALIZED);
  EXPECT_EQ(api_.EnumDeviceInfo(&info), VTSIM_E_NOT_INITIALIZED);
  EXPECT_EQ(api_.GetDeviceInfo(1, &info), VTSIM_E_NOT_INITIALIZED);
  EXPECT_EQ(api_.InternalDeviceInfo(&info), VTSIM_E_NOT_INITIALIZED);
  EXPECT_EQ(api_.RH_GetStatus(1, &value), VTSIM_E_NOT_INITIALIZED);
  char message[256];
  // The path is that of the profile other tests attach successfully, so the refusal comes from the
  // missing initialization and not from the profile.
  EXPECT_EQ(api_.control->Attach(RecorderProfile().string().c_str(), &value, message, sizeof message),
            VTSIM_E_NOT_INITIALIZED);
  EXPECT_EQ(api_.Terminate(), VTSIM_S_OK);  // harmless
}

// The three Initialize calls run on the same loaded module, so a refused record must leave the
// plug-in in a state where a correct one is still accepted.
TEST_F(Exports, InitializeChecksItsRecord) {
  Load();
  EXPECT_EQ(api_.Initialize(nullptr), VTSIM_E_POINTER);
  VTSP_INIT_RECORD record = callbacks_.Record();
  // Any size other than VTSP_INIT_RECORD_SIZE will do for this check; the rest of the record stays
  // valid, so only the size can cause the refusal.
  record.dwSize = 40;
  EXPECT_EQ(api_.Initialize(&record), VTSIM_E_INVALIDARG);
  record.dwSize = VTSP_INIT_RECORD_SIZE;
  record.pfnStatus = nullptr;  // callbacks may be absent: events are then dropped
  record.pfnError = nullptr;
  ASSERT_EQ(api_.Initialize(&record), VTSIM_S_OK);
  // This test calls Initialize directly, so it has to set the fixture's flag itself.
  initialized_ = true;
  // The two devices are the recorder DR7501042 and the microphone LM500815, which the other tests
  // look up by these names.
  EXPECT_EQ(Enumerate().size(), 2u);
}

TEST_F(Exports, EnumerationListsEachDeviceOncePerPreparation) {
  Start();
  // Despite the variable's name, the call stores the number of devices here. The pointer is
  // optional, as the second preparation below passes null.
  uint32_t reserved = 0;
  ASSERT_EQ(api_.PrepareDeviceEnumration(&reserved), VTSIM_S_OK);
  EXPECT_EQ(reserved, 2u);
  VTSP_DEVICE_INFO first, second, end;
  ASSERT_EQ(api_.EnumDeviceInfo(&first), VTSIM_S_OK);
  ASSERT_EQ(api_.EnumDeviceInfo(&second), VTSIM_S_OK);
  EXPECT_EQ(api_.EnumDeviceInfo(&end), VTSIM_E_NO_MORE_ITEMS);
  // The end of the list is lasting: asking again neither wraps round to the first device nor
  // changes the result.
  EXPECT_EQ(api_.EnumDeviceInfo(&end), VTSIM_E_NO_MORE_ITEMS);
  // The list is already used up at this point, so this also shows that a null pointer is reported
  // ahead of the end of the list.
  EXPECT_EQ(api_.EnumDeviceInfo(nullptr), VTSIM_E_POINTER);
  // A new preparation starts again from the first device.
  ASSERT_EQ(api_.PrepareDeviceEnumration(nullptr), VTSIM_S_OK);
  VTSP_DEVICE_INFO again;
  // This call uses up the first device, so the next one in line is the second. Detaching that one
  // therefore leaves nothing to return, although it was counted when the enumeration was prepared.
  ASSERT_EQ(api_.EnumDeviceInfo(&again), VTSIM_S_OK);
  EXPECT_EQ(again.dwInnerHandle, first.dwInnerHandle);
  // A device detached during an enumeration is skipped.
  ASSERT_EQ(api_.control->Detach(second.dwInnerHandle), VTSIM_S_OK);
  EXPECT_EQ(api_.EnumDeviceInfo(&end), VTSIM_E_NO_MORE_ITEMS);
}

TEST_F(Exports, InternalDeviceIsFoundOnlyThroughOrdinalSix) {
  VTSP_DEVICE_INFO info;
  Start();
  EXPECT_EQ(api_.InternalDeviceInfo(&info), VTSIM_E_NOT_SUPPORTED) << "no profile asks for one";
  // The plug-in is stopped so that the Start below reads the folder given to Configure.
  Stop();

  const fs::path folder = dir_ / "profiles";
  Json internal = SmallRecorder("VIRTUAL");
  internal["internal"] = true;
  Json second = SmallRecorder("VIRTUAL2");
  second["internal"] = true;
  // The number at the front of each file name fixes which profile comes first. 2-internal.json
  // gets the single internal place, and 3-second-internal.json is the one reported as a problem.
  WriteText(folder / "1-plain.json", SmallRecorder("PLAIN").dump());
  WriteText(folder / "2-internal.json", internal.dump());
  WriteText(folder / "3-second-internal.json", second.dump());
  Configure(folder);
  Start();
  auto devices = Enumerate();
  // Three profiles leave one enumerated device: PLAIN is listed, VIRTUAL is internal and held
  // back, and VIRTUAL2 is refused.
  ASSERT_EQ(devices.size(), 1u) << "the internal device is not enumerated";
  // Clearing the structure makes sure the size and handle checked below were written by this call
  // and are not left from the earlier one.
  std::memset(&info, 0, sizeof info);
  ASSERT_EQ(api_.InternalDeviceInfo(&info), VTSIM_S_OK);
  EXPECT_EQ(info.dwSize, VTSP_DEVICE_INFO_SIZE);
  EXPECT_EQ(info.dwInnerHandle, HandleOf("VIRTUAL"));
  EXPECT_EQ(ReadU16(api_.RH_GetProduct, info.dwInnerHandle), "Small recorder");
  EXPECT_NE(Problems().find("3-second-internal.json: internal: the plug-in already has an internal device"),
            std::string::npos)
      << Problems();
  // The internal device stays for as long as the plug-in runs: it cannot be detached here, nor can
  // one be attached below.
  EXPECT_EQ(api_.control->Detach(info.dwInnerHandle), VTSIM_E_NOT_SUPPORTED);

  uint32_t h = 0;
  char message[512];
  // The same file was accepted at Start, so what is refused is attaching an internal device later,
  // not the contents of the profile in general.
  EXPECT_EQ(api_.control->Attach((folder / "2-internal.json").string().c_str(), &h, message, sizeof message),
            VTSIM_E_BAD_PROFILE);
  EXPECT_NE(std::string(message).find("internal: an internal device is present from the start"), std::string::npos)
      << message;

  // The ordinal's function has no VTSP_ name.
  EXPECT_EQ(GetProcAddress(module_, "VTSP_GetInternalDeviceInfo"), nullptr);
}

// Every per-device export of the plug-in, called for a device that does not exist.
TEST_F(Exports, EveryDeviceExportRefusesAnUnknownHandle) {
  // The table and the macro calls below share one started plug-in. Since no call reaches a device,
  // their order does not matter.
  Start();
  VTSP_WCHAR buffer[256];
  uint32_t value = 0, length = 0;
  VTSP_DEVICE_INFO info;
  // The lambdas capture the locals by reference, so all calls write to the same buffer and
  // counters, and the name is there only to label a failure. Arguments such as mode 2, job number
  // 5, contrast offset 1 and progress 50 lie within the accepted ranges, which leaves the handle
  // as the only reason to refuse. A new per-device export needs a row here.
  const std::pair<const char*, std::function<int32_t()>> calls[] = {
      {"GetDeviceInfo", [&] { return api_.GetDeviceInfo(kUnknown, &info); }},
      {"ChangeMode", [&] { return api_.ChangeMode(kUnknown, 2); }},
      {"RH_GetManufacturer", [&] { return api_.RH_GetManufacturer(kUnknown, buffer, 255, &length); }},
      {"RH_GetProduct", [&] { return api_.RH_GetProduct(kUnknown, buffer, 255, &length); }},
      {"RH_GetVendorID", [&] { return api_.RH_GetVendorID(kUnknown, &value); }},
      {"RH_GetProductID", [&] { return api_.RH_GetProductID(kUnknown, &value); }},
      {"RH_GetVersion", [&] { return api_.RH_GetVersion(kUnknown, &value); }},
      {"RH_GetStatus", [&] { return api_.RH_GetStatus(kUnknown, &value); }},
      {"RH_GetMode", [&] { return api_.RH_GetMode(kUnknown, &value); }},
      {"RH_GetSupportMode", [&] { return api_.RH_GetSupportMode(kUnknown, &value); }},
      {"RH_GetDeviceType", [&] { return api_.RH_GetDeviceType(kUnknown, &value); }},
      {"RH_GetSerialNumber", [&] { return api_.RH_GetSerialNumber(kUnknown, 0, buffer, 255, &length); }},
      {"STO_GetMaxVolumeNum", [&] { return api_.STO_GetMaxVolumeNum(kUnknown, &value); }},
      {"STO_GetSupportFormat", [&] { return api_.STO_GetSupportFormat(kUnknown, &value); }},
      {"STO_GetCardStatus", [&] { return api_.STO_GetCardStatus(kUnknown, &value); }},
      {"STO_GetLogicalVolume",
       [&] { return api_.STO_GetLogicalVolume(kUnknown, 0, buffer, 255, &value, &length); }},
      {"DVR_GetUserID", [&] { return api_.DVR_GetUserID(kUnknown, buffer, 255, &length); }},
      {"DVR_GetSerialID", [&] { return api_.DVR_GetSerialID(kUnknown, buffer, 255, &length); }},
      {"DVR_SetUserID", [&] { return api_.DVR_SetUserID(kUnknown, buffer, 0); }},
      {"DVR_GetFolderName", [&] { return api_.DVR_GetFolderName(kUnknown, 0, 0, buffer, 255, &length); }},
      {"DVR_SetFolderName", [&] { return api_.DVR_SetFolderName(kUnknown, 0, 0, buffer, 0); }},
      {"DVR_SetDateAndTime", [&] { return api_.DVR_SetDateAndTime(kUnknown, 45000.5); }},
      {"DVR_SetJobNumber", [&] { return api_.DVR_SetJobNumber(kUnknown, 5); }},
      {"DVR_GetJobNumber", [&] { return api_.DVR_GetJobNumber(kUnknown, &value); }},
      {"DVR_GetContrastOffset", [&] { return api_.DVR_GetContrastOffset(kUnknown, &value); }},
      {"DVR_SetDownloadProgress", [&] { return api_.DVR_SetDownloadProgress(kUnknown, 50); }},
      {"DVR_SetContrastOffset", [&] { return api_.DVR_SetContrastOffset(kUnknown, 1); }},
      {"VDI_GetVeltraDeviceInfoVersion", [&] { return api_.VDI_GetVeltraDeviceInfoVersion(kUnknown, &value); }},
      {"VDI_VeltraDeviceInfo", [&] { return api_.VDI_VeltraDeviceInfo(kUnknown, VDI_MODE_FLUSH); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), VTSIM_E_NO_DEVICE) << name;

  // Every device-information export of the interface exists and refuses the handle.
  uint8_t record[1024] = {};
  // The first byte holds the record's length, as in the 28-byte records the persistence tests
  // pass. With it filled in, the handle is what gets refused and not the record.
  record[0] = 28;
// The export lists below apply this macro to each name they hold. The shape picks both the
// function pointer type and, by token pasting, the matching invoke macro: VDI_ENTRY16 gives
// VTSP_PFN_VDI_ENTRY16 and SIMTEST_VDI_INVOKE_VDI_ENTRY16. The braces give each expansion its own
// fn, and ASSERT_NE ends the test at the first missing export, before a null pointer could be
// called.
#define SIMTEST_VDI_CALL(shape, name)                                                                   \
  {                                                                                                     \
    auto fn = ProcAs<VTSP_PFN_##shape>(module_, "VTSP_" #name);               \
    ASSERT_NE(fn, nullptr) << #name;                                                                    \
    EXPECT_EQ(SIMTEST_VDI_INVOKE_##shape(fn), VTSIM_E_NO_DEVICE) << #name;                              \
  }
// The invoke macros hide the differing argument lists: a plain record takes handle, mode and data,
// while the two entry shapes also take an entry index, here 0. They may follow SIMTEST_VDI_CALL
// because they are looked up only when it is expanded.
#define SIMTEST_VDI_INVOKE_VDI_RECORD(fn) fn(kUnknown, VDI_MODE_GET, record)
#define SIMTEST_VDI_INVOKE_VDI_ENTRY16(fn) fn(kUnknown, VDI_MODE_GET, 0, record)
#define SIMTEST_VDI_INVOKE_VDI_ENTRY8(fn) fn(kUnknown, VDI_MODE_GET, 0, record)
  // An export added to one of these lists is covered without any change here; a new shape needs
  // its own invoke macro and a line of its own.
  VTSP_VDI_RECORD_EXPORTS(SIMTEST_VDI_CALL, VDI_RECORD)
  VTSP_VDI_ENTRY16_EXPORTS(SIMTEST_VDI_CALL, VDI_ENTRY16)
  VTSP_VDI_ENTRY8_EXPORTS(SIMTEST_VDI_CALL, VDI_ENTRY8)
#undef SIMTEST_VDI_CALL
}

TEST_F(Exports, TextGettersHonourTheCapacity) {
  Start();
  const uint32_t h = HandleOf("DR7501042");
  const std::string manufacturer = "Veltra";
  VTSP_WCHAR buffer[16];
  // The starting value 99 differs from the expected 6, so a call that succeeds without storing the
  // length is noticed.
  uint32_t length = 99;
  // capacity counts the terminator
  ASSERT_EQ(api_.RH_GetManufacturer(h, buffer, static_cast<uint32_t>(manufacturer.size() + 1), &length), VTSIM_S_OK);
  // "Veltra" has 6 characters, so a capacity of 7 is just enough. The reported length is 6,
  // because it leaves the terminator out.
  EXPECT_EQ(Utf8(buffer), manufacturer);
  EXPECT_EQ(length, manufacturer.size());
  // The filler shows which elements the failing calls touch; without it, text left from the
  // successful call could hide a stray write.
  for (VTSP_WCHAR& c : buffer) c = u'#';
  length = 0;
  // A capacity of 6 is one short of the 7 needed. The text is not cut to fit: the buffer becomes
  // an empty string and length says how many characters a second attempt must hold, plus one for
  // the terminator.
  EXPECT_EQ(api_.RH_GetManufacturer(h, buffer, static_cast<uint32_t>(manufacturer.size()), &length),
            VTSIM_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, manufacturer.size()) << "the length needed";
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], u'#') << "nothing written beyond the terminator";
  // With a capacity of 0 there is no room even for the terminator, yet the answer is the same
  // error and not a pointer or argument error.
  EXPECT_EQ(api_.RH_GetManufacturer(h, buffer, 0, &length), VTSIM_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buffer[1], u'#');
  EXPECT_EQ(api_.RH_GetManufacturer(h, nullptr, 255, &length), VTSIM_E_POINTER);

  VTSP_WCHAR serial[256];
  // The administrator's serial number is a text of its own in the profile and differs from the
  // device's DR7501042.
  ASSERT_EQ(api_.RH_GetSerialNumber(h, VTSP_ADMIN_SERIAL_NUMBER, serial, 255, &length), VTSIM_S_OK);
  EXPECT_EQ(Utf8(serial), "A7501042");
  // The kind of serial number is checked as well: 2 is refused as an argument even though handle
  // and buffer are fine.
  EXPECT_EQ(api_.RH_GetSerialNumber(h, 2, serial, 255, &length), VTSIM_E_INVALIDARG);
  uint32_t* none = nullptr;
  EXPECT_EQ(api_.RH_GetStatus(h, none), VTSIM_E_POINTER);
}

TEST_F(Exports, IdentityValuesComeFromTheProfile) {
  Start();
  const uint32_t h = HandleOf("DR7501042");
  // The six getters have the same signature, a handle and a pointer to a 32-bit value, so one
  // function pointer type can hold them all.
  const std::pair<VTSP_PFN_RH_GetVendorID, uint32_t> rows[] = {
      {api_.RH_GetVendorID, 0x2B1A}, {api_.RH_GetProductID, 0x0750}, {api_.RH_GetVersion, 0x00010204},
      {api_.RH_GetStatus, 0},        {api_.RH_GetSupportMode, 0x0F}, {api_.RH_GetDeviceType, 1},
  };
  for (const auto& [getter, expected] : rows) {
    // No row expects 0xFFFFFFFF, so a getter that reports success without storing anything fails
    // the comparison. This matters most for the status, whose expected value is 0.
    uint32_t value = 0xFFFFFFFF;
    ASSERT_EQ(getter(h, &value), VTSIM_S_OK);
    EXPECT_EQ(value, expected);
  }
}

TEST_F(Exports, ChangeModeAcceptsOneToFour) {
  Start();
  const uint32_t h = HandleOf("LM500815");
  uint32_t mode = 0;
  EXPECT_EQ(api_.ChangeMode(h, 0), VTSIM_E_INVALIDARG);
  EXPECT_EQ(api_.ChangeMode(h, 5), VTSIM_E_INVALIDARG);
  // The mode is read after both refused values, 0 and 5, to show that they left the starting mode
  // 1 in place.
  ASSERT_EQ(api_.RH_GetMode(h, &mode), VTSIM_S_OK);
  EXPECT_EQ(mode, 1u);
  ASSERT_EQ(api_.ChangeMode(h, 4), VTSIM_S_OK);
  ASSERT_EQ(api_.RH_GetMode(h, &mode), VTSIM_S_OK);
  EXPECT_EQ(mode, 4u);
}

TEST_F(Exports, FunctionGroupsFollowTheSupportBits) {
  Start();
  const uint32_t mic = HandleOf("LM500815");  // buttons, microphone configuration, audio control
  VTSP_WCHAR buffer[256];
  uint32_t value = 0, length = 0;
  uint8_t record[64] = {28};
  // The export is found by name in the module whichever devices exist. Whether it works is decided
  // per call from the device's support bits, so here the lookup succeeds and the call is refused.
  auto vdi = ProcAs<VTSP_PFN_VDI_RECORD>(module_, "VTSP_VDI_BasicPlaybackSetting");
  EXPECT_EQ(api_.DVR_GetUserID(mic, buffer, 255, &length), VTSIM_E_NOT_SUPPORTED);
  EXPECT_EQ(api_.DVR_SetJobNumber(mic, 3), VTSIM_E_NOT_SUPPORTED);
  EXPECT_EQ(vdi(mic, VDI_MODE_GET, record), VTSIM_E_NOT_SUPPORTED);
  EXPECT_EQ(api_.VDI_VeltraDeviceInfo(mic, VDI_MODE_REFRESH), VTSIM_E_NOT_SUPPORTED);
  EXPECT_EQ(api_.STO_GetMaxVolumeNum(mic, &value), VTSIM_E_NOT_SUPPORTED);
  // Status belongs to no optional group and must answer for a microphone too, which also proves
  // that the handle used above was valid.
  EXPECT_EQ(api_.RH_GetStatus(mic, &value), VTSIM_S_OK);
}

// ---- recorder configuration --------------------------------------------------------

class RecorderConfiguration : public SimTest {
 protected:
  // The order matters: the base class prepares the fixture, Start brings up the plug-in, and only
  // then is there a device whose handle can be looked up.
  void SetUp() override {
    SimTest::SetUp();
    Start();
    h_ = HandleOf("DR7501042");
  }
  // Each read also checks that the reported length matches the position of the terminator, so
  // every test using this helper covers both.
  std::string UserId() {
    VTSP_WCHAR buffer[256];
    uint32_t length = 0;
    EXPECT_EQ(api_.DVR_GetUserID(h_, buffer, 255, &length), VTSIM_S_OK);
    EXPECT_EQ(length, std::char_traits<VTSP_WCHAR>::length(buffer));
    return Utf8(buffer);
  }
  // The length is passed apart from the text so that a test can make them disagree: "NURSE-JOE"
  // with 5 stores "NURSE". The zero added at the end lies outside the length given for a full
  // text.
  int32_t SetUserId(const std::string& text, uint32_t length) {
    std::u16string u = U16(text);
    std::vector<VTSP_WCHAR> w(u.begin(), u.end());
    w.push_back(0);
    return api_.DVR_SetUserID(h_, w.data(), length);
  }
  // A failed call gives an empty string and does not fail the test by itself. A test that expects
  // an error must pass result, since an empty string alone does not tell an error from an empty
  // name.
  std::string Folder(uint32_t volume, uint8_t folder, int32_t* result = nullptr) {
    VTSP_WCHAR buffer[256] = {};
    uint32_t length = 0;
    int32_t r = api_.DVR_GetFolderName(h_, volume, folder, buffer, 255, &length);
    if (result) *result = r;
    return r < 0 ? std::string() : Utf8(buffer);
  }
  uint32_t h_ = 0;
};

TEST_F(RecorderConfiguration, UserIdKeepsAtMostSixteenCharacters) {
  EXPECT_EQ(UserId(), "DRSMITH");
  EXPECT_EQ(SetUserId("ABCDEFGHIJKLMNOP", 16), VTSIM_S_OK);
  EXPECT_EQ(UserId(), "ABCDEFGHIJKLMNOP");
  // The seventeenth character makes the whole value invalid; it is not cut to sixteen.
  EXPECT_EQ(SetUserId("ABCDEFGHIJKLMNOPQ", 17), VTSIM_E_INVALIDARG);
  EXPECT_EQ(UserId(), "ABCDEFGHIJKLMNOP") << "a refused value changes nothing";
  EXPECT_EQ(SetUserId("NURSE-JOE", 5), VTSIM_S_OK) << "the length counts";
  EXPECT_EQ(UserId(), "NURSE");
  // The explicit size 5 is needed: built from the literal alone, the string would already stop at
  // the embedded zero and the plug-in would never see "CD".
  EXPECT_EQ(SetUserId(std::string("AB\0CD", 5), 5), VTSIM_S_OK) << "a zero character ends the text";
  EXPECT_EQ(UserId(), "AB");
  // A null pointer is an error only if the length promises characters. With length 0 it is a valid
  // way to clear the user ID.
  EXPECT_EQ(api_.DVR_SetUserID(h_, nullptr, 3), VTSIM_E_POINTER);
  EXPECT_EQ(api_.DVR_SetUserID(h_, nullptr, 0), VTSIM_S_OK);
  EXPECT_EQ(UserId(), "");
  VTSP_WCHAR serial[256];
  uint32_t length = 0;
  // The serial number is read last to show that none of the user ID writes changed it.
  ASSERT_EQ(api_.DVR_GetSerialID(h_, serial, 255, &length), VTSIM_S_OK);
  EXPECT_EQ(Utf8(serial), "DR7501042");
}

TEST_F(RecorderConfiguration, FolderNamesPerVolume) {
  EXPECT_EQ(Folder(0, 0), "Folder A");
  EXPECT_EQ(Folder(0, 4), "Folder E");
  EXPECT_EQ(Folder(1, 1), "Card B");
  int32_t r = 0;
  // Volume 0 has the folders 0 to 4 and the volumes are 0 and 1, so these two calls step just past
  // each limit.
  Folder(0, 5, &r);
  EXPECT_EQ(r, VTSIM_E_NOT_FOUND);
  Folder(2, 0, &r);
  EXPECT_EQ(r, VTSIM_E_NOT_FOUND);

  std::u16string name = u"Letters";
  // The vector has no terminator, so the plug-in must go by the length of 7 and not look for a
  // zero.
  std::vector<VTSP_WCHAR> w(name.begin(), name.end());
  ASSERT_EQ(api_.DVR_SetFolderName(h_, 1, 0, w.data(), static_cast<uint32_t>(w.size())), VTSIM_S_OK);
  EXPECT_EQ(Folder(1, 0), "Letters");
  // Folder 0 exists on both volumes; writing the one on volume 1 must not rename its namesake on
  // volume 0.
  EXPECT_EQ(Folder(0, 0), "Folder A");
  // A length of 3 is allowed, so it is folder 9 that causes the refusal.
  EXPECT_EQ(api_.DVR_SetFolderName(h_, 0, 9, w.data(), 3), VTSIM_E_NOT_FOUND);
  std::u16string longName(17, u'x');  // the profile limits folder names to 16 characters
  std::vector<VTSP_WCHAR> lw(longName.begin(), longName.end());
  EXPECT_EQ(api_.DVR_SetFolderName(h_, 0, 0, lw.data(), 17), VTSIM_E_INVALIDARG);
  EXPECT_EQ(api_.DVR_SetFolderName(h_, 0, 0, lw.data(), 16), VTSIM_S_OK);
}

TEST_F(RecorderConfiguration, RangesOfJobNumberContrastAndProgress) {
  // The setter is wrapped to take 32 bits, so that setters with 8-bit arguments fit in the same
  // table as the job number.
  struct Row {
    const char* what;
    std::function<int32_t(uint32_t)> set;
    uint32_t value;
    bool accepted;
  };
  // Each range is tried at its edges. The contrast offset travels as a signed byte from -5 to 5:
  // 251 is 251 - 256 = -5 and accepted, 250 is -6 and refused. The rows run in order, and the
  // checks after the loop depend on the last accepted value of each setting, so adding or moving
  // rows can change what they must expect.
  const Row rows[] = {
      {"job", [&](uint32_t v) { return api_.DVR_SetJobNumber(h_, v); }, 0, false},
      {"job", [&](uint32_t v) { return api_.DVR_SetJobNumber(h_, v); }, 1, true},
      {"job", [&](uint32_t v) { return api_.DVR_SetJobNumber(h_, v); }, 99999999, true},
      {"job", [&](uint32_t v) { return api_.DVR_SetJobNumber(h_, v); }, 100000000, false},
      {"contrast", [&](uint32_t v) { return api_.DVR_SetContrastOffset(h_, static_cast<uint8_t>(v)); }, 5, true},
      {"contrast", [&](uint32_t v) { return api_.DVR_SetContrastOffset(h_, static_cast<uint8_t>(v)); }, 6, false},
      {"contrast", [&](uint32_t v) { return api_.DVR_SetContrastOffset(h_, static_cast<uint8_t>(v)); }, 250, false},
      {"contrast", [&](uint32_t v) { return api_.DVR_SetContrastOffset(h_, static_cast<uint8_t>(v)); }, 251, true},
      {"progress", [&](uint32_t v) { return api_.DVR_SetDownloadProgress(h_, static_cast<uint8_t>(v)); }, 100, true},
      {"progress", [&](uint32_t v) { return api_.DVR_SetDownloadProgress(h_, static_cast<uint8_t>(v)); }, 101,
       false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.set(row.value), row.accepted ? VTSIM_S_OK : VTSIM_E_INVALIDARG) << row.what << " " << row.value;
  uint32_t value = 0;
  ASSERT_EQ(api_.DVR_GetJobNumber(h_, &value), VTSIM_S_OK);
  EXPECT_EQ(value, 99999999u) << "the last accepted job number";
  // The getter returns the byte without extending its sign, so -5 reads as 251, while the state
  // report below gives the signed number.
  ASSERT_EQ(api_.DVR_GetContrastOffset(h_, &value), VTSIM_S_OK);
  EXPECT_EQ(value, 251u) << "-5 as its byte";
  Json state = StateOf(h_);
  EXPECT_EQ(state["contrastOffset"], -5);
  EXPECT_EQ(state["downloadProgress"], 100);
}

TEST_F(RecorderConfiguration, ClockTakesAnAutomationDate) {
  // Until a client sets the clock there is no value at all, which is reported as null and not as
  // 0, since 0 is itself a valid date.
  EXPECT_TRUE(StateOf(h_)["clock"].is_null());
  // The whole part counts days and the fraction is the part of the day: 0.375 of 24 hours is 9
  // hours.
  ASSERT_EQ(api_.DVR_SetDateAndTime(h_, 45306.375), VTSIM_S_OK);  // 15 January 2024, 09:00
  EXPECT_EQ(StateOf(h_)["clock"], 45306.375);
  EXPECT_EQ(api_.DVR_SetDateAndTime(h_, std::numeric_limits<double>::quiet_NaN()), VTSIM_E_INVALIDARG);
  EXPECT_EQ(api_.DVR_SetDateAndTime(h_, 3000000.0), VTSIM_E_INVALIDARG);  // after the year 9999
  // Both refused values must leave the earlier clock setting as it was.
  EXPECT_EQ(StateOf(h_)["clock"], 45306.375);
}

// ---- storage ----------------------------------------------------------------------

TEST_F(Exports, StorageVolumesAreFoldersOfTheStateFolder) {
  Start();
  const uint32_t h = HandleOf("DR7501042");
  uint32_t value = 0;
  ASSERT_EQ(api_.STO_GetMaxVolumeNum(h, &value), VTSIM_S_OK);
  EXPECT_EQ(value, 2u);
  ASSERT_EQ(api_.STO_GetSupportFormat(h, &value), VTSIM_S_OK);
  EXPECT_EQ(value, 3u);
  ASSERT_EQ(api_.STO_GetCardStatus(h, &value), VTSIM_S_OK);
  // 1 means that a card is inserted, as in the status table below; this is the state before any
  // card command.
  EXPECT_EQ(value, 1u);

  VTSP_WCHAR path[256];
  uint32_t total = 0, free = 0;
  // Volume 1 is the card and volume 0 the internal memory. The path is a real folder, which the
  // test then fills directly.
  ASSERT_EQ(api_.STO_GetLogicalVolume(h, 1, path, 255, &total, &free), VTSIM_S_OK);
  const fs::path card = fs::u8path(Utf8(path));
  EXPECT_EQ(card, stateRoot_ / "DR7501042" / "volumes" / "sdcard");
  EXPECT_TRUE(fs::is_directory(card));
  EXPECT_EQ(total, 8192u);
  EXPECT_EQ(free, 8192u);

  // Files on the volume take its space.
  WriteText(card / "DICT0001.DSS", std::string(3u << 20, 'x'));
  ASSERT_EQ(api_.STO_GetLogicalVolume(h, 1, path, 255, &total, &free), VTSIM_S_OK);
  // Sizes are counted in units of 2^20 bytes: the file of 3 << 20 bytes takes 3 of them, and 8192
  // - 3 = 8189.
  EXPECT_EQ(free, 8189u);
  // Total and free are both optional; a caller who wants only the path passes null.
  ASSERT_EQ(api_.STO_GetLogicalVolume(h, 1, path, 255, nullptr, nullptr), VTSIM_S_OK);

  EXPECT_EQ(api_.STO_GetLogicalVolume(h, 2, path, 255, &total, &free), VTSIM_E_NOT_FOUND);
  // The volume exists, but a capacity of 4 cannot hold its path.
  EXPECT_EQ(api_.STO_GetLogicalVolume(h, 0, path, 4, &total, &free), VTSIM_E_INSUFFICIENT_BUFFER);

  // The card's status: the value the recorder reports, one marker in the card's
  // folder for the file-access library (none when inserted), no room when full.
  const struct {
    // The rows run in order on the same card, so each command must also take away the marker of
    // the one before. The last row returns to an inserted card without a marker. The expected 8189
    // is what the file written above leaves free.
    const char* status;
    uint32_t value;
    const char* marker;
    uint32_t free;
  } statuses[] = {{"full", 3, ".vtcf-full", 0},
                  {"protected", 2, ".vtcf-protected", 8189},
                  {"removed", 0, ".vtcf-offline", 8189},
                  {"inserted", 1, nullptr, 8189}};
  for (const auto& c : statuses) {
    char answer[256];
    // The command names the device by its serial number and not by its handle. The answer text is
    // printed if the command fails.
    ASSERT_EQ(api_.control->Command((std::string("card DR7501042 ") + c.status).c_str(), answer, sizeof answer,
                                    nullptr),
              VTSIM_S_OK)
        << answer;
    ASSERT_EQ(api_.STO_GetCardStatus(h, &value), VTSIM_S_OK);
    EXPECT_EQ(value, c.value) << c.status;
    std::vector<std::string> markers;
    // Finding the prefix at position 0 with rfind is a starts-with test, so DICT0001.DSS is passed
    // over.
    for (const auto& e : fs::directory_iterator(card))
      if (e.path().filename().string().rfind(".vtcf-", 0) == 0) markers.push_back(e.path().filename().string());
    // Comparing whole lists demands exactly the one expected marker, or none, so a leftover from
    // the previous status fails here.
    EXPECT_EQ(markers, c.marker ? std::vector<std::string>{c.marker} : std::vector<std::string>{}) << c.status;
    ASSERT_EQ(api_.STO_GetLogicalVolume(h, 1, path, 255, &total, &free), VTSIM_S_OK);
    EXPECT_EQ(free, c.free) << c.status;
    // The card's status must not spill over to volume 0, above all "full", which sets only the
    // card's free space to 0.
    ASSERT_EQ(api_.STO_GetLogicalVolume(h, 0, path, 255, &total, &free), VTSIM_S_OK);
    EXPECT_GT(free, 0u) << c.status << ": the internal memory keeps its room";
  }
}

// ---- microphone configuration ------------------------------------------------------

// The LM-50's buttons: support and functions by button 0 to 25 (others refused), a
// function set for buttons 1 to 25 only, button 0 with value 0 returning all to the
// profile's, the maps with their counts.
TEST_F(Exports, MicrophoneButtonsAndMaps) {
  Start();
  const uint32_t h = HandleOf("LM500815");
  auto support = ProcAs<VTSP_PFN_LVM_GetButtonSupportInf>(module_, "VTSP_LVM_GetButtonSupportInf");
  auto getButton = ProcAs<VTSP_PFN_LVM_GetCustomButtonID>(module_, "VTSP_LVM_GetCustomButtonID");
  auto setButton = ProcAs<VTSP_PFN_LVM_SetCustomButtonID>(module_, "VTSP_LVM_SetCustomButtonID");
  auto buttons = ProcAs<VTSP_PFN_LVM_GetCustomizableButtons>(module_, "VTSP_LVM_GetCustomizableButtons");
  // The test stops here if an export is missing, before a null function pointer is called.
  ASSERT_TRUE(support && getButton && setButton && buttons);
  uint8_t v = 0xEE;
  ASSERT_EQ(support(h, 9, &v), VTSIM_S_OK);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(support(h, 26, &v), VTSIM_E_INVALIDARG);
  EXPECT_EQ(getButton(h, 26, &v, nullptr), VTSIM_E_INVALIDARG);
  // Each triple breaks one rule: button 26 is past the last one, button 0 accepts only the value
  // 0, and the reserved argument must be 0.
  for (auto [button, value, reserved] : {std::tuple<uint8_t, uint8_t, uint8_t>{26, 1, 0}, {0, 5, 0}, {3, 1, 1}})
    EXPECT_EQ(setButton(h, button, value, reserved), VTSIM_E_INVALIDARG) << int(button) << " " << int(value);
  // Button 25 is the highest valid number, and the profile gives it no function, so 77 can only
  // come from this call.
  ASSERT_EQ(setButton(h, 25, 77, 0), VTSIM_S_OK);
  ASSERT_EQ(getButton(h, 25, &v, nullptr), VTSIM_S_OK);
  EXPECT_EQ(v, 77u);
  ASSERT_EQ(setButton(h, 0, 0, 0), VTSIM_S_OK);
  ASSERT_EQ(getButton(h, 25, &v, nullptr), VTSIM_S_OK);
  EXPECT_EQ(v, 0u) << "the profile leaves button 25 without a function";

  // The map starts zeroed. With a count of 4 the entries 0 to 3 are in use, and entry 4, the first
  // one after them, must still read 0.
  VTSP_CUSTOMIZABLE_BUTTONS map{};
  ASSERT_EQ(buttons(h, &map), VTSIM_S_OK);
  EXPECT_EQ(map.dwCount, 4u);
  EXPECT_EQ(map.abButtons[0], 9u);
  EXPECT_EQ(map.abButtons[4], 0u);
  // A recorder has no microphone configuration.
  EXPECT_EQ(buttons(HandleOf("DR7501042"), &map), VTSIM_E_NOT_SUPPORTED);
}

}  // namespace
}  // namespace simtest

