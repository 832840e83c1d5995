// Plug-in discovery: a table of registry scenarios, each with its own registry
// root, plug-in folder and default folder, checked by the files loaded, the
// result and the exact trace lines.
#include <gmock/gmock.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"
#include "plugins/plugin_discovery.h"

namespace {

namespace fs = std::filesystem;
using vttest::Error;
using vttest::Info;
using vttest::LogLine;

// Records what discovery hands over.
class RecordingOwner : public IPluginDiscoveryOwner {
 public:
  HRESULT AddPlugin(std::unique_ptr<CServiceProviderDllLoader> loader,
                    std::unique_ptr<CServiceProviderCtrl> controller) override {
    // This has to run before the moves, which leave both parameters null. It checks that each
    // controller is handed over together with the loader it was built on.
    EXPECT_EQ(controller->GetLoader(), loader.get());
    loaders.push_back(std::move(loader));
    controllers.push_back(std::move(controller));
    return S_OK;
  }
  HRESULT InitializeDeviceArray() override {
    ++deviceArrayCalls;
    // The size is noted at the moment of the call, so a call made before the last plug-in was
    // handed over would show as too small a number.
    deviceArraySize = controllers.size();
    return deviceArrayResult;
  }

  // Members are destroyed in reverse order, so with loaders declared first the controllers go
  // before the loaders they point to. Keep this order.
  std::vector<std::unique_ptr<CServiceProviderDllLoader>> loaders;
  std::vector<std::unique_ptr<CServiceProviderCtrl>> controllers;
  int deviceArrayCalls = 0;
  std::size_t deviceArraySize = 0;
  HRESULT deviceArrayResult = S_OK;
};

// Module is a copy of a real plug-in, Text is a file that can be found but not loaded, and Folder
// is a directory bearing a module's name, which the search must skip.
enum class Kind { Module, Text, Folder };
struct File {
  std::string name;  // "{sfx}" stands for the module suffix
  Kind kind = Kind::Module;
};
// The text decides the type: with an empty text the number is written as a DWORD, otherwise the
// number is ignored. An empty string value therefore cannot be expressed in the table.
struct Value {
  HKEY root;
  const WCHAR* name;
  DWORD number;
  std::string text;  // a string value when not empty; "{plugins}", "{sfx}" are replaced
};

// The defaults describe a local session in which both folders exist and discovery succeeds, so a
// row names only what differs from that. When a folder is marked as not existing, its file list is
// not used.
struct Scenario {
  const char* name;
  std::vector<Value> registry;
  std::vector<File> pluginFolder;   // "{plugins}"; null folder when empty and !pluginFolderExists
  std::vector<File> defaultFolder;  // "{default}": the folder used when the registry names none
  bool pluginFolderExists = true;
  bool defaultFolderExists = true;
  bool remote = false;
  HRESULT deviceArrayResult = S_OK;
  HRESULT expected = S_OK;
  // This list also sets how often the device array is expected to be initialized: once when it has
  // entries, not at all when it is empty.
  std::vector<std::string> loaded;  // full paths with placeholders, in load order
  std::vector<LogLine> lines;       // every trace line, with placeholders
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const std::string kSfx = VtToUtf8(VT_MODULE_SUFFIX);

// A module name of exactly n characters that begins with "vtadcom".
std::string NameOfLength(std::size_t n) { return "vtadcom" + std::string(n - 7 - kSfx.size(), 'x') + kSfx; }

const HKEY HKCU = HKEY_CURRENT_USER;
const HKEY HKLM = HKEY_LOCAL_MACHINE;

// The rows fix which registry values count. CurrentUser 1 under HKCU makes HKCU the only source,
// otherwise HKLM is read. A missing AutoSelect acts like 1 and picks one file by session type.
// With AutoSelect 0, PluginEnable 1 loads DefaultFile, or vtadcom when none is given, and a
// missing PluginEnable loads every matching module.
std::vector<Scenario> Scenarios() {
  // Trace texts are compared letter for letter, so their spelling here has to match what discovery
  // writes.
  const std::string plugIn = "Plug-In : ";
  // Written when a file that was found cannot be loaded. It names no path, so its place among the
  // other lines shows which file was meant.
  const LogLine refused = Error("CServiceProviderDllLoader::CServiceProviderDllLoader : E_LOADLIB_FAIL");
  // Expected where the search finds no file at all, because the folder is missing or nothing in it
  // matches. It goes with E_HANDLE.
  const LogLine noHandle = Error("CVTSPEnumDevice::InitializeDllEnumuration() : E_HANDLE");
  // Expected where files were found but none was loaded. It is an information line, although the
  // result is then E_LOADLIB_FAIL.
  const LogLine none = Info("There aren't any Plug-In dll.");
  // The length covers prefix and suffix: with a four-character suffix, 130 leaves 119 x's in
  // between. The subtraction is unsigned, so a length below 7 plus the suffix would wrap round to
  // a huge number.
  const std::string name129 = NameOfLength(129), name130 = NameOfLength(130);
  // With the slash this is 301 characters, well over the limit of 259.
  const std::string longFolder = "/" + std::string(300, 'p');
  // Each "/." names the folder it follows, so the path grows without leading elsewhere. The whole
  // string may have at most 259 characters, so the real plug-in folder may take up no more than
  // 99. The loaded path is expected with the dots still in it.
  std::string deepPlugins = "{plugins}";  // the same folder by a path of 160 more characters
  for (int i = 0; i < 80; ++i) deepPlugins += "/.";
  const LogLine tooLong = Error(
      "CVTSPEnumDevice::InitializeEnumuration() : \"DefaultFile\" is longer than 259 characters : ignored");

  // In the failure lines the number before "failed" follows the way files were chosen: 1 for a
  // search of all modules, 2 for one named file, 3 for no key. In the directory order row the
  // files are created out of order but expected sorted by name. VtAdCom3 is left out because the
  // prefix is matched by case, the folder is skipped without a line, and the text file vtadcom9
  // leaves the refusal between vtadcom2 and vtadcomct.
  return {
      {.name = "no key at all: every vtadcom module of the default folder",
       .defaultFolder = {{"vtadcomct{sfx}"}, {"vtadcom1{sfx}"}, {"other{sfx}"}},
       .loaded = {"{default}/vtadcom1{sfx}", "{default}/vtadcomct{sfx}"},
       .lines = {Info("No dll path"), Info(plugIn + "{default}/vtadcom1{sfx}"),
                 Info(plugIn + "{default}/vtadcomct{sfx}")}},
      {.name = "no key and no default folder",
       .defaultFolderExists = false,
       .expected = E_HANDLE,
       .lines = {Info("No dll path"), noHandle,
                 Error("CVTSPEnumDevice::InitializeEnumuration() InitializeDllEnumuration() 3 : failed 0x80070006")}},
      {.name = "CurrentUser 1 alone under HKCU: the standard plug-in from the default folder, HKLM ignored",
       .registry = {{HKCU, W("CurrentUser"), 1, ""},
                    {HKLM, W("AutoSelect"), 0, ""},
                    {HKLM, W("PluginEnable"), 1, ""},
                    {HKLM, W("DefaultFile"), 0, "vtadcom2{sfx}"},
                    {HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{"vtadcom{sfx}"}, {"vtadcom2{sfx}"}},
       .defaultFolder = {{"vtadcom{sfx}"}, {"vtadcom2{sfx}"}},
       .loaded = {"{default}/vtadcom{sfx}"},
       .lines = {Info("Auto Select Local Session"), Info(plugIn + "{default}/vtadcom{sfx}")}},
      {.name = "CurrentUser 0: HKLM decides; AutoSelect 0, PluginEnable 1 without DefaultFile",
       .registry = {{HKCU, W("CurrentUser"), 0, ""},
                    {HKCU, W("PluginPath"), 0, "/nowhere"},
                    {HKLM, W("AutoSelect"), 0, ""},
                    {HKLM, W("PluginEnable"), 1, ""},
                    {HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{"vtadcom{sfx}"}, {"vtadcom2{sfx}"}},
       .loaded = {"{plugins}/vtadcom{sfx}"},
       .lines = {Info("PluginEnable"), Info(plugIn + "{plugins}/vtadcom{sfx}")}},
      {.name = "CurrentUser 1: every value from HKCU",
       .registry = {{HKCU, W("CurrentUser"), 1, ""},
                    {HKCU, W("AutoSelect"), 0, ""},
                    {HKCU, W("PluginEnable"), 1, ""},
                    {HKCU, W("DefaultFile"), 0, "vtadcom2{sfx}"},
                    {HKCU, W("PluginPath"), 0, "{plugins}"},
                    {HKLM, W("AutoSelect"), 1, ""}},
       .pluginFolder = {{"vtadcom{sfx}"}, {"vtadcom2{sfx}"}},
       .loaded = {"{plugins}/vtadcom2{sfx}"},
       .lines = {Info("PluginEnable"), Info(plugIn + "{plugins}/vtadcom2{sfx}")}},
      {.name = "AutoSelect 0, PluginEnable 0: every vtadcom module in directory order",
       .registry = {{HKLM, W("AutoSelect"), 0, ""}, {HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{"vtadcomct{sfx}"},
                        {"vtadcom9{sfx}", Kind::Text},
                        {"vtadcom2{sfx}"},
                        {"vtadcom{sfx}", Kind::Folder},
                        {"VtAdCom3{sfx}"},
                        {"other{sfx}"},
                        {"vtadcom1{sfx}"}},
       .loaded = {"{plugins}/vtadcom1{sfx}", "{plugins}/vtadcom2{sfx}", "{plugins}/vtadcomct{sfx}"},
       .lines = {Info("PluginEnable"), Info(plugIn + "{plugins}/vtadcom1{sfx}"),
                 Info(plugIn + "{plugins}/vtadcom2{sfx}"), refused, Info(plugIn + "{plugins}/vtadcomct{sfx}")}},
      {.name = "remote session: only vtadcomct",
       .registry = {{HKLM, W("AutoSelect"), 1, ""}, {HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{"vtadcom{sfx}"}, {"vtadcomct{sfx}"}, {"vtadcom1{sfx}"}},
       .remote = true,
       .loaded = {"{plugins}/vtadcomct{sfx}"},
       .lines = {Info("Auto Select Remoto Session"), Info(plugIn + "{plugins}/vtadcomct{sfx}")}},
      {.name = "remote session, vtadcomct absent: the directory search finds nothing",
       .registry = {{HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{"vtadcom{sfx}"}},
       .remote = true,
       .expected = E_HANDLE,
       .lines = {Info("Auto Select Remoto Session"), noHandle,
                 Error("CVTSPEnumDevice::InitializeEnumuration() InitializeDllEnumuration() 2 : failed 0x80070006")}},
      {.name = "remote session, vtadcomct not loadable",
       .registry = {{HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{"vtadcom{sfx}"}, {"vtadcomct{sfx}", Kind::Text}},
       .remote = true,
       .expected = E_LOADLIB_FAIL,
       .lines = {Info("Auto Select Remoto Session"), refused, none,
                 Error("CVTSPEnumDevice::InitializeEnumuration() InitializeDllEnumuration() 2 : failed 0x80050002")}},
      {.name = "missing plug-in folder",
       .registry = {{HKLM, W("AutoSelect"), 0, ""}, {HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolderExists = false,
       .expected = E_HANDLE,
       .lines = {Info("PluginEnable"), noHandle,
                 Error("CVTSPEnumDevice::InitializeEnumuration() InitializeDllEnumuration() 1 : failed 0x80070006")}},
      {.name = "no loadable file",
       .registry = {{HKLM, W("AutoSelect"), 0, ""}, {HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{"other{sfx}"}, {"vtadcom9{sfx}", Kind::Text}, {"vtadcom{sfx}", Kind::Folder}},
       .expected = E_LOADLIB_FAIL,
       .lines = {Info("PluginEnable"), refused, none,
                 Error("CVTSPEnumDevice::InitializeEnumuration() InitializeDllEnumuration() 1 : failed 0x80050002")}},
      {.name = "a DefaultFile without the vtadcom prefix is found but not loaded",
       .registry = {{HKLM, W("AutoSelect"), 0, ""},
                    {HKLM, W("PluginEnable"), 1, ""},
                    {HKLM, W("DefaultFile"), 0, "other{sfx}"},
                    {HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{"other{sfx}"}, {"vtadcom{sfx}"}},
       .expected = E_LOADLIB_FAIL,
       .lines = {Info("PluginEnable"), none,
                 Error("CVTSPEnumDevice::InitializeEnumuration() InitializeDllEnumuration() 2 : failed 0x80050002")}},
      {.name = "strings are read whole up to their length in characters: a DefaultFile",
       .registry = {{HKLM, W("AutoSelect"), 0, ""},
                    {HKLM, W("PluginEnable"), 1, ""},
                    {HKLM, W("DefaultFile"), 0, name130},
                    {HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{name130}, {"vtadcom{sfx}"}},
       .loaded = {"{plugins}/" + name130},
       .lines = {Info("PluginEnable"), Info(plugIn + "{plugins}/" + name130)}},
      {.name = "strings are read whole up to their length in characters: a PluginPath",
       .registry = {{HKLM, W("AutoSelect"), 0, ""}, {HKLM, W("PluginPath"), 0, deepPlugins}},
       .pluginFolder = {{"vtadcom{sfx}"}},
       .loaded = {deepPlugins + "/vtadcom{sfx}"},
       .lines = {Info("PluginEnable"), Info(plugIn + deepPlugins + "/vtadcom{sfx}")}},
      {.name = "strings longer than 259 characters count as missing, each named in a line",
       .registry = {{HKLM, W("AutoSelect"), 0, ""},
                    {HKLM, W("PluginEnable"), 1, ""},
                    {HKLM, W("DefaultFile"), 0, "vtadcom" + std::string(260, 'f')},
                    {HKLM, W("PluginPath"), 0, longFolder}},
       .defaultFolder = {{"vtadcom{sfx}"}},
       .loaded = {"{default}/vtadcom{sfx}"},
       .lines = {Info("PluginEnable"), tooLong,
                 Error("CVTSPEnumDevice::InitializeEnumuration() : \"PluginPath\" is longer than 259 characters : "
                       "ignored"),
                 Info(plugIn + "{default}/vtadcom{sfx}")}},
      {.name = "a failing device array still counts as success",
       .registry = {{HKLM, W("AutoSelect"), 1, ""}, {HKLM, W("PluginPath"), 0, "{plugins}"}},
       .pluginFolder = {{"vtadcom{sfx}"}, {"vtadcomct{sfx}"}},
       .deviceArrayResult = E_FAIL,
       .loaded = {"{plugins}/vtadcom{sfx}"},
       .lines = {Info("Auto Select Local Session"), Info(plugIn + "{plugins}/vtadcom{sfx}"),
                 Error("CVTSPEnumDevice::InitializeDllEnumuration() : InitializeDeviceArray : failed 0x80004005")}},
  };
}

class DiscoveryTest : public vttest::PluginTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  // Replaces every occurrence by searching again from the start after each one. The loop ends only
  // because no replacement contains its own placeholder, so a root path holding "{plugins}" would
  // never finish.
  std::string Expand(std::string s) const {
    const std::pair<std::string, std::string> words[] = {
        {"{plugins}", (root_ / "plugins").string()}, {"{default}", (root_ / "default").string()}, {"{sfx}", kSfx}};
    for (const auto& [from, to] : words)
      for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
    return s;
  }
  // The folder is created even when the list is empty, which keeps "empty" and "missing" apart.
  // All modules are copies of one file, so only their paths tell them apart. The copy throws if
  // the target exists, so a name may appear only once in a list.
  void MakeFolder(const fs::path& folder, const std::vector<File>& files) const {
    fs::create_directories(folder);
    const fs::path module = vttest::ToPath(vttest::TestPluginPath("vtadcom_test_full"));
    for (const File& f : files) {
      const fs::path path = folder / Expand(f.name);
      switch (f.kind) {
        case Kind::Module: fs::copy_file(module, path); break;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before discovery opens it.
        case Kind::Text: std::ofstream(path) << "not a module\n"; break;
        case Kind::Folder: fs::create_directories(path); break;
      }
    }
  }
  // The session setting belongs to the whole process, so it is taken back here to keep it from
  // reaching later tests.
  void TearDown() override {
    vttest::SetEnv("VTSP_REMOTE_SESSION", nullptr);
    PluginTest::TearDown();
  }
};

// Folders, registry and session are all prepared before discovery runs. The checks afterwards do
// not stop at the first mismatch, so one run shows result, files and trace together.
TEST_P(DiscoveryTest, Scenario) {
  const Scenario& s = GetParam();
  if (s.pluginFolderExists) MakeFolder(root_ / "plugins", s.pluginFolder);
  if (s.defaultFolderExists) MakeFolder(root_ / "default", s.defaultFolder);
  for (const Value& v : s.registry) {
    if (v.text.empty())
      vttest::SetDword(v.root, vt::plugin::kPluginKey, v.name, v.number);
    else
      vttest::SetString(v.root, vt::plugin::kPluginKey, v.name, VtFromUtf8(Expand(v.text)));
  }
  // Local sessions set "0" explicitly and do not just leave the variable alone, so a value
  // inherited from outside cannot decide the row.
  vttest::SetEnv("VTSP_REMOTE_SESSION", s.remote ? "1" : "0");

  RecordingOwner owner;
  owner.deviceArrayResult = s.deviceArrayResult;
  // Kept in a named variable because the temporary's characters would be gone after the
  // constructor call, while discovery still runs on the next line.
  const VtString defaultFolder = vttest::FromPath(root_ / "default");
  CPluginDiscovery discovery(owner, defaultFolder.c_str());
  EXPECT_EQ(discovery.InitializeEnumuration(), s.expected);

  std::vector<std::string> loaded, expectedLoaded;
  for (const auto& loader : owner.loaders) loaded.push_back(VtToUtf8(loader->GetPath()));
  for (const auto& path : s.loaded) expectedLoaded.push_back(Expand(path));
  EXPECT_EQ(loaded, expectedLoaded);
  // A failing device array still counts as one call: that row sets E_FAIL but expects S_OK and its
  // plug-in kept.
  EXPECT_EQ(owner.deviceArrayCalls, s.loaded.empty() ? 0 : 1);
  // When nothing is loaded there is no call, and the size stays at its initial 0, which matches
  // the empty list.
  EXPECT_EQ(owner.deviceArraySize, s.loaded.size());

  std::vector<LogLine> expectedLines;
  for (const LogLine& line : s.lines) expectedLines.push_back(LogLine{line.tag, Expand(line.message)});
  // The whole log is compared in order, so an extra, missing or moved line fails the row as well.
  EXPECT_EQ(Log(), expectedLines);
}

// GoogleTest allows only letters, digits and underscores in these names and wants each to be
// unique. The text before the first colon is used, so "CurrentUser 0: ..." as row 3 becomes
// CurrentUser_0_3. The index is needed because rows 12 and 13 share the same text before the
// colon. Inserting a row renames those after it.
INSTANTIATE_TEST_SUITE_P(Registry, DiscoveryTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& p) {
                           std::string name;
                           // The cast below is needed because isalnum is undefined for negative
                           // values, which a plain char can hold.
                           for (const char* c = p.param.name; *c && *c != ':'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name + "_" + std::to_string(p.index);
                         });

// The folder and file name of InitializeDllEnumuration directly.
class DllEnumerationTest : public vttest::PluginTest {};

// Calls the search directly with a folder of 301 characters and no file name. It must end like a
// search without a match: E_HANDLE, one trace line and nothing handed to the owner.
TEST_F(DllEnumerationTest, PathsThatDoNotFitArePassedOver) {
  RecordingOwner owner;
  CPluginDiscovery discovery(owner);
  const VtString longFolder = VtString(W("/")) + VtString(300, W('d'));
  EXPECT_EQ(discovery.InitializeDllEnumuration(longFolder.c_str(), nullptr), E_HANDLE);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InitializeDllEnumuration() : E_HANDLE"), 1);
  EXPECT_TRUE(owner.loaders.empty());
}

}  // namespace
