// Profiles: the bundled ones load and describe their devices; a broken profile
// is reported with its file, field and reason while every other device works.
#include <fstream>
#include <functional>
#include <random>

#include "sim_fixture.h"

namespace simtest {
namespace {

using Profiles = SimTest;

// Checks each device twice: first the record that enumeration gave, then the single getters called
// with the handle from that record. Both views must describe the same device.
TEST_F(Profiles, BundledRecorderAndMicrophoneAreListedInFileNameOrder) {
  Start();
  auto devices = Enumerate();
  // Stops the test here on a wrong count, because the loop below indexes two devices without a
  // further check. The problem text in the message tells why a profile was refused.
  ASSERT_EQ(devices.size(), 2u) << Problems();
  EXPECT_EQ(Problems(), "");

  // Rows stand in file name order, dr750-recorder.json before lm50-microphone.json, since the loop
  // pairs row i with device i. A further bundled profile needs its row at the matching place, and
  // the count above and the loop bound changed with it.
  struct Expected {
    const char* serial;
    const char* product;
    uint32_t productId, support, deviceType, versionSub;
  } expected[] = {
      {"DR7501042", "DR-750 Digital Voice Recorder", 0x0750,
       VTSP_SUPPORT_STORAGE | VTSP_SUPPORT_BUTTONS | VTSP_SUPPORT_RECORDER_CONFIGURATION, 1, 3},
      {"LM500815", "LM-50 Dictation Microphone", 0x0350,
       VTSP_SUPPORT_BUTTONS | VTSP_SUPPORT_MICROPHONE_CONFIGURATION | VTSP_SUPPORT_AUDIO_CONTROL, 2, 1},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].serial);
    const VTSP_DEVICE_INFO& info = devices[i];
    EXPECT_EQ(info.dwSize, VTSP_DEVICE_INFO_SIZE);
    EXPECT_EQ(info.dwVendorID, 0x2B1Au);
    EXPECT_EQ(info.dwProductID, expected[i].productId);
    EXPECT_EQ(info.dwSupport, expected[i].support);
    EXPECT_EQ(info.dwVersionSub, expected[i].versionSub);
    const uint32_t h = info.dwInnerHandle;
    EXPECT_EQ(h, HandleOf(expected[i].serial));

    VTSP_DEVICE_INFO again;
    // A byte that GetDeviceInfo left unwritten would keep the value 0xCC, so the memcmp over the
    // whole record also notices fields that have no check of their own.
    std::memset(&again, 0xCC, sizeof again);
    ASSERT_EQ(api_.GetDeviceInfo(h, &again), VTSIM_S_OK);
    EXPECT_EQ(std::memcmp(&again, &info, sizeof info), 0) << "GetDeviceInfo fills the record EnumDeviceInfo gave";

    EXPECT_EQ(ReadU16(api_.RH_GetManufacturer, h), "Veltra");
    EXPECT_EQ(ReadU16(api_.RH_GetProduct, h), expected[i].product);
    VTSP_WCHAR serial[256];
    uint32_t length = 0;
    ASSERT_EQ(api_.RH_GetSerialNumber(h, VTSP_SERIAL_NUMBER, serial, 255, &length), VTSIM_S_OK);
    EXPECT_EQ(Utf8(serial), expected[i].serial);
    // The reported length counts characters without the terminating zero: "DR7501042" gives 9.
    EXPECT_EQ(length, std::string(expected[i].serial).size());
    uint32_t value = 0;
    ASSERT_EQ(api_.RH_GetDeviceType(h, &value), VTSIM_S_OK);
    EXPECT_EQ(value, expected[i].deviceType);
    ASSERT_EQ(api_.RH_GetMode(h, &value), VTSIM_S_OK);
    EXPECT_EQ(value, 1u);
  }
  EXPECT_NE(devices[0].dwInnerHandle, devices[1].dwInnerHandle);
}

TEST_F(Profiles, ProfilePathMayNameOneFile) {
  // Replaces the bundled folder that SetUp configured. This comes before Start, so the module is
  // initialized with the new value.
  Configure(MicrophoneProfile());
  Start();
  auto devices = Enumerate();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].dwProductID, 0x0350u);
}

TEST_F(Profiles, WithoutProfilePathNoDeviceIsPresent) {
  // An empty path makes Configure delete the registry value, so this is the case of no setting at
  // all, unlike the next test, where the setting names something that does not exist.
  Configure(fs::path());
  Start();
  EXPECT_TRUE(Enumerate().empty());
  EXPECT_EQ(Problems(), "");
}

TEST_F(Profiles, MissingProfilePathIsReported) {
  Configure(dir_ / "no-such-folder");
  Start();
  EXPECT_TRUE(Enumerate().empty());
  EXPECT_NE(Problems().find("no-such-folder: (ProfilePath): neither a folder nor a file"), std::string::npos)
      << Problems();
}

// One row becomes one profile file and must yield exactly one problem line. field and reason are
// searched for as parts of that line, so a row may give just the telling fragment, such as "nested
// deeper".
struct BrokenCase {
  const char* name;
  std::function<std::string()> text;  // the profile file's content
  const char* field;
  const char* reason;
};

// Starts from a profile that loads, so the change is the one thing wrong with it and the reported
// reason can be pinned to that. Keys that SmallRecorder lacks, such as "buttons" or "limits", are
// created by the assignment.
std::string Mutated(const std::function<void(Json&)>& change) {
  Json j = SmallRecorder("BROKEN");
  change(j);
  return j.dump();
}

// The position of a row decides its file name through CaseFile, and with that the problem line and
// the error report it is compared with. Rows can be added or moved freely as long as each one
// produces a single problem.
const BrokenCase kBroken[] = {
    {"syntax", [] { return std::string(R"({"identity": {"manufacturer": )"); }, "(document)", "parse error"},
    {"not-an-object", [] { return std::string("[1, 2]"); }, "(document)", "expected an object, found an array"},
    {"deep", [] { return std::string(100, '[') + std::string(100, ']'); }, "(document)", "nested deeper"},
    {"number-as-word", [] { return Mutated([](Json& j) { j["identity"]["vendorId"] = "lots"; }); },
     "identity.vendorId", "expected a whole number"},
    {"negative", [] { return Mutated([](Json& j) { j["identity"]["productId"] = -1; }); }, "identity.productId",
     "found -1"},
    {"huge-limit", [] { return Mutated([](Json& j) { j["state"]["limits"]["userId"] = 1e30; }); },
     "state.limits.userId", "found 1e+30, which is out of range"},
    {"fraction", [] { return Mutated([](Json& j) { j["identity"]["versionSub"] = 2.5; }); }, "identity.versionSub",
     "found 2.5, a number with a fraction"},
    {"text-as-number", [] { return Mutated([](Json& j) { j["identity"]["manufacturer"] = 5; }); },
     "identity.manufacturer", "expected a string, found a whole number"},
    {"unknown-field", [] { return Mutated([](Json& j) { j["identity"]["colour"] = "red"; }); }, "identity.colour",
     "unknown field"},
    {"missing-serial", [] { return Mutated([](Json& j) { j["identity"].erase("serialNumber"); }); },
     "identity.serialNumber", "missing"},
    {"serial-not-a-name", [] { return Mutated([](Json& j) { j["identity"]["serialNumber"] = "../up"; }); },
     "identity.serialNumber", "state folder"},
    {"mode", [] { return Mutated([](Json& j) { j["identity"]["mode"] = 7; }); }, "identity.mode", "from 0 to 4"},
    {"support-name", [] { return Mutated([](Json& j) { j["support"] = {"storage", "teleport"}; }); }, "support[1]",
     "unknown function \"teleport\""},
    {"button-name", [] { return Mutated([](Json& j) { j["buttons"] = {{"names", {"PLAY", "JUMP"}}}; }); },
     "buttons.names[1]", "unknown button \"JUMP\""},
    {"button-twice", [] { return Mutated([](Json& j) { j["buttons"] = {{"names", {"PLAY", "PLAY"}}}; }); },
     "buttons.names[1]", "\"PLAY\" is named twice"},
    {"button-type", [] { return Mutated([](Json& j) { j["buttons"] = {{"type", 0x10000}}; }); }, "buttons.type",
     "from 0 to 65535"},
    {"job-number", [] { return Mutated([](Json& j) { j["state"]["jobNumber"] = 0; }); }, "state.jobNumber",
     "1 to 99999999"},
    {"user-id-too-long", [] { return Mutated([](Json& j) { j["state"]["userId"] = "ABCDEFGHIJKLMNOPQ"; }); },
     "state.userId", "longer than 16 characters"},
    {"microphone-unknown-value", [] { return Mutated([](Json& j) { j["state"]["microphone"] = {{"beep", 1}}; }); },
     "state.microphone.beep", "not a microphone value (expected one of beepSound"},
    {"microphone-value-out-of-range",
     [] { return Mutated([](Json& j) { j["state"]["microphone"] = {{"trackBallSensitivity", 5}}; }); },
     "state.microphone.trackBallSensitivity", "expected a whole number from 0 to 4, found 5"},
    {"microphone-too-many-buttons",
     [] { return Mutated([](Json& j) { j["state"]["microphone"] = {{"customButtons", Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26})}}; }); },
     "state.microphone.customButtons (one value per button 0 to 25)", "more than 26 entries"},
    {"folder-names-not-nested",
     [] { return Mutated([](Json& j) { j["state"]["folderNames"] = {"A", "B"}; }); }, "state.folderNames[0]",
     "expected an array, found a string"},
    {"volume-folder", [] { return Mutated([](Json& j) { j["state"]["storage"]["volumes"][0]["folder"] = "a/b"; }); },
     "state.storage.volumes[0].folder", "letters, digits"},
    {"record-name", [] { return Mutated([](Json& j) { j["state"]["vdi"]["records"]["Nonsense"] = Json::object(); }); },
     "state.vdi.records.Nonsense", "not a device-information record"},
    // (every record of the plug-in interface has a layout now: a size is checked against it)
    {"record-size", [] { return Mutated([](Json& j) { j["state"]["vdi"]["records"]["FolderProperty"]["size"] = 49; }); },
     "state.vdi.records.FolderProperty.size", "this record has 50 bytes"},
    {"record-size-of-layout",
     [] { return Mutated([](Json& j) { j["state"]["vdi"]["records"]["BasicPlaybackSetting"]["size"] = 29; }); },
     "state.vdi.records.BasicPlaybackSetting.size", "this record has 28 bytes"},
    {"record-data-too-long",
     [] {
       // A size of 10 less the 8 header bytes leaves room for 2 data bytes, while the six
       // hexadecimal digits make 3.
       return Mutated([](Json& j) {
         j["state"]["vdi"]["records"]["CustomButtonInfo"] = {{"size", 10}, {"data", "010203"}};
       });
     },
     "state.vdi.records.CustomButtonInfo.data", "holds 3 bytes, at most 2 fit"},
    {"record-data-hex",
     [] { return Mutated([](Json& j) { j["state"]["vdi"]["records"]["BasicPlaybackSetting"]["data"] = "0g"; }); },
     "state.vdi.records.BasicPlaybackSetting.data", "hexadecimal"},
    {"field-overlap",
     [] {
       // The 16-bit field at offset 16 covers bytes 16 and 17, so the one-byte field at 17 hits
       // its second half.
       return Mutated([](Json& j) {
         j["state"]["vdi"]["records"]["BasicPlaybackSetting"]["fields"] = {{"@16:u16", 1}, {"@17:u8", 2}};
       });
     },
     "state.vdi.records.BasicPlaybackSetting.fields.@17:u8", "overlaps the field \"@16:u16\""},
    {"field-outside",
     [] {
       // Byte 27 is the last of this 28-byte record. A 16-bit field starting there would need byte
       // 28 too, so a start inside the record is not enough to be accepted.
       return Mutated(
           [](Json& j) { j["state"]["vdi"]["records"]["BasicPlaybackSetting"]["fields"] = {{"@27:u16", 1}}; });
     },
     "fields.@27:u16", "outside bytes 8 to 27"},
    {"field-too-big",
     [] {
       // 256 is the first value that one unsigned byte cannot hold.
       return Mutated(
           [](Json& j) { j["state"]["vdi"]["records"]["BasicPlaybackSetting"]["fields"] = {{"@8:u8", 256}}; });
     },
     "fields.@8:u8", "from 0 to 255"},
    // (every record has a layout now, so no field name goes without one; an entry
    // record whose header is dwSize alone takes no version)
    {"entry-version",
     [] {
       // The nested braces build an array holding one object, which is why the expected path
       // contains entries[0].
       return Mutated([](Json& j) {
         j["state"]["vdi"]["records"]["FunctionButtonEntry"] = {{"entries", {{{"version", 302}}}}};
       });
     },
     "entries[0].version", "unknown field"},
    {"field-name-unknown",
     [] {
       return Mutated(
           [](Json& j) { j["state"]["vdi"]["records"]["BasicPlaybackSetting"]["fields"] = {{"Volumen", 3}}; });
     },
     "fields.Volumen", "not a field of BasicPlaybackSetting"},
    {"field-name-header",
     [] {
       // A field name from the header is refused here even though the record has it. SmallRecorder
       // sets the version through the record's own "version" key instead.
       return Mutated(
           [](Json& j) { j["state"]["vdi"]["records"]["BasicPlaybackSetting"]["fields"] = {{"dwVersion", 3}}; });
     },
     "fields.dwVersion", "record header"},
    {"field-name-range",
     [] {
       // 65536 is one more than 16 bits hold, so a field given by name has its range checked just
       // like one given by address.
       return Mutated([](Json& j) {
         j["state"]["vdi"]["records"]["BasicPlaybackSetting"]["fields"] = {{"BackSkipSetting", 65536}};
       });
     },
     "fields.BackSkipSetting", "from 0 to 65535"},
    {"field-name-overlaps-address",
     [] {
       // BackSkipSetting covers byte 17, so the two entries claim the same byte. Fields given by
       // name and by address must therefore share one overlap check.
       return Mutated([](Json& j) {
         j["state"]["vdi"]["records"]["BasicPlaybackSetting"]["fields"] = {{"@17:u8", 1}, {"BackSkipSetting", 2}};
       });
     },
     "fields.BackSkipSetting", "overlaps the field \"@17:u8\""},
    {"text-field-wide",
     [] {
       // The three bytes are the UTF-8 form of a single character above U+00FF. The ten-byte field
       // has room enough, but it stores one byte per character, so the character itself is what
       // fails.
       return Mutated([](Json& j) {
         j["state"]["vdi"]["records"]["RecordCoreInfo"]["fields"] = {{"@24:text10", "\xE2\x82\xAC"}};
       });
     },
     "fields.@24:text10", "does not fit in one byte"},
    {"entries-not-array",
     [] { return Mutated([](Json& j) { j["state"]["vdi"]["records"]["AuthorIDInfoRecord"]["entries"] = "X"; }); },
     "state.vdi.records.AuthorIDInfoRecord.entries", "expected an array"},
    {"text-entry-type",
     [] {
       // The braces make a one-element array holding the number 1. The entries of this record may
       // be texts or null, as in SmallRecorder, but not bare numbers.
       return Mutated([](Json& j) { j["state"]["vdi"]["records"]["AuthorIDInfoRecord"]["entries"] = {1}; });
     },
     "state.vdi.records.AuthorIDInfoRecord.entries[0]", "expected an object"},
    // the same serial number as the good profile, which is listed first
    {"duplicate-serial", [] { return SmallRecorder("GOOD").dump(); }, "identity.serialNumber",
     "already attached"},
};

// Pads to two digits so that name order equals row order: without the zero, case-10 would sort
// before case-2. This holds for indexes up to 99.
std::string CaseFile(size_t i) { return (i < 10 ? "case-0" : "case-") + std::to_string(i) + ".json"; }

TEST_F(Profiles, BrokenProfilesAreReportedAndTheOthersWork) {
  const fs::path folder = dir_ / "profiles";
  // The name sorts before every "case-" file, so GOOD is attached first and the duplicate-serial
  // row is the one refused.
  WriteText(folder / "a-good.json", SmallRecorder("GOOD").dump());
  for (size_t i = 0; i < std::size(kBroken); ++i) {
    WriteText(folder / CaseFile(i), kBroken[i].text());
  }
  // If this file were read as a profile, it would add a problem line and upset the count below.
  WriteText(folder / "ignored.txt", "not a profile: not a .json file");
  Configure(folder);
  Start();

  auto devices = Enumerate();
  ASSERT_EQ(devices.size(), 1u);
  const uint32_t good = devices[0].dwInnerHandle;
  EXPECT_EQ(good, HandleOf("GOOD"));
  uint32_t value = 0;
  // Shows that the good device really answers calls and is not merely listed among the broken
  // profiles.
  EXPECT_EQ(api_.DVR_GetJobNumber(good, &value), VTSIM_S_OK);

  // One problem line per broken file, in file order, naming the file, the field and the reason.
  std::vector<std::string> lines;
  std::string problems = Problems();
  // Takes each text that ends in a newline, so "a\nb\n" gives two lines. Anything after the last
  // newline is not collected, which means a problem without its newline would show up as a wrong
  // count.
  for (size_t start = 0, end; (end = problems.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(problems.substr(start, end - start));
  // Must stop the test on a mismatch, because the loop reads lines[i] for every row.
  ASSERT_EQ(lines.size(), std::size(kBroken)) << problems;
  for (size_t i = 0; i < std::size(kBroken); ++i) {
    SCOPED_TRACE(kBroken[i].name);
    // The colon and space after the name make sure that the file name is complete and is followed
    // by the field.
    EXPECT_NE(lines[i].find(CaseFile(i) + ": "), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(kBroken[i].field), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(kBroken[i].reason), std::string::npos) << lines[i];
  }
  // ... and as error reports to the component, numbered like the problems.
  WaitIdle();
  // Read only after WaitIdle, because the reports arrive on another thread and could still be
  // under way when Start returns.
  auto calls = callbacks_.Calls();
  ASSERT_EQ(calls.size(), std::size(kBroken));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].error);
    EXPECT_EQ(calls[i].code, VTSIM_ERROR_PROFILE);
    // No device came of the broken profile, so the report carries handle 0 and is identified by
    // its parameter instead.
    EXPECT_EQ(calls[i].handle, 0u);
    // Problems are numbered from 1: the row at index 0 is reported with parameter 1.
    EXPECT_EQ(calls[i].parameter, i + 1);
    EXPECT_NE(calls[i].thread, std::this_thread::get_id());
  }
  // The log in the state folder holds the same texts.
  std::ifstream log(stateRoot_ / "vtadcomsim.log");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logText.find(lines.back()), std::string::npos);
}

TEST_F(Profiles, UnreadableFileIsReported) {
  const fs::path folder = dir_ / "profiles";
  // Also creates the profiles folder itself, as the parent of folder.json.
  fs::create_directories(folder / "folder.json");  // a folder with a profile's name is no profile
  WriteText(folder / "good.json", SmallRecorder("GOOD").dump());
  Configure(folder);
  Start();
  EXPECT_EQ(Enumerate().size(), 1u);
  EXPECT_EQ(Problems(), "");  // folders are not profile files

  // The parent of this path exists but the file does not. The new value is tried by a Stop and
  // Start, which unload the module and initialize it afresh.
  Configure(folder / "folder.json" / "missing.json");
  Stop();
  Start();
  EXPECT_TRUE(Enumerate().empty());
  EXPECT_NE(Problems().find("missing.json: (ProfilePath)"), std::string::npos) << Problems();
}

// Damaged copies of the bundled recorder profile: each is either attached or
// refused with a reason; nothing else happens.
TEST_F(Profiles, DamagedProfilesAreAttachedOrRefusedNeverWorse) {
  // Starts without devices, because the copies normally keep the recorder's serial number and
  // would be refused as duplicates if the bundled recorder were attached.
  Configure(fs::path());
  Start();
  std::ifstream in(RecorderProfile(), std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fixed seed makes each run produce the same damage. The raw generator with % is used
  // because its sequence is laid down by the standard, while the results of the library's
  // distributions may differ between implementations.
  std::mt19937 random(20240115);
  // Mostly characters that mean something in JSON, so that many edits change the structure or a
  // value, with a few bytes that are not valid in its text. The sizeof less 1 below leaves out the
  // terminating zero.
  const char kBytes[] = "{}[]\":,0123456789-+.eE truefalsenull\\\x01\xff\xc3";
  size_t attached = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = original;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = kBytes[random() % (sizeof kBytes - 1)]; break;
        // Removes 1 to 8 bytes; erase stops at the end of the text by itself when fewer remain.
        case 1: text.erase(at, 1 + random() % 8); break;
        default: text.insert(at, 1, kBytes[random() % (sizeof kBytes - 1)]); break;
      }
      // Keeps the text from becoming empty, since the next edit computes a remainder by its size.
      if (text.empty()) text = "{";
    }
    const fs::path file = dir_ / "damaged.json";
    WriteText(file, text);
    uint32_t h = 0;
    char message[1024] = "";
    const int32_t r = api_.control->Attach(file.string().c_str(), &h, message, sizeof message);
    if (r == VTSIM_S_OK) {
      ++attached;
      // Detached at once, so that the next round's copy with the same serial number is judged by
      // its own content and not refused as already attached.
      ASSERT_EQ(api_.control->Detach(h), VTSIM_S_OK);
    } else {
      ++refused;
      ASSERT_EQ(r, VTSIM_E_BAD_PROFILE);
      // rfind with position 0 matches only at the start, so the message must begin with the full
      // path of the file.
      EXPECT_EQ(std::string(message).rfind(file.string() + ": ", 0), 0u) << message;
    }
  }
  // The two bounds make sure that both outcomes really occurred in the 400 rounds; otherwise the
  // checks of one branch might never have run.
  EXPECT_GT(refused, 100u);
  EXPECT_GT(attached, 0u) << "some damage (inside a text, say) leaves a valid profile";
}

}  // namespace
}  // namespace simtest
