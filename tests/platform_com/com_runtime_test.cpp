// The COM runtime of the Linux platform layer: initialisation, activation through
// the registry alone (this executable does not link the test module), the
// failures of activation, ProgIDs, unloading, and vtregsvr.
#include <dlfcn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "tests/platform_com/test_com.h"
#include "tests/platform_registry/temp_registry.h"
#include "tests/support/environment.h"

namespace {

VtString Utf16(const std::string& s) { return VtFromUtf8(s); }

// StringFromGUID2 writes the braced form, 38 characters and a terminator, so 40 units hold it. The
// braces make the text usable as the key name below CLSID and as input to CLSIDFromProgID.
VtString GuidText(REFGUID g) {
  WCHAR text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// Registers clsid by hand: HKCR\CLSID\{clsid}\InprocServer32 = module.
void RegisterInproc(REFCLSID clsid, const std::string& module) {
  const VtString path = VtString(W("CLSID\\")) + GuidText(clsid) + W("\\InprocServer32");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const VtString value = Utf16(module);
  // A null value name writes the key's default value, the place where InprocServer32 holds the
  // module path. The size is in bytes and counts the terminator: a path of 4 units is written as 5
  // * sizeof(WCHAR).
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Deletes the whole {clsid} key with its InprocServer32 below it. The class must be registered at
// this point, since a missing key is no ERROR_SUCCESS.
void Unregister(REFCLSID clsid) {
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, (VtString(W("CLSID\\")) + GuidText(clsid)).c_str()), ERROR_SUCCESS);
}

bool ModuleIsLoaded(const char* path) {
  // RTLD_NOLOAD gives a handle only when the module is already in the process and never loads it.
  // Such a handle still adds a reference, so it has to be closed again; otherwise the check itself
  // would keep the module from being unloaded.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

// exitCode is -1 when the pipe could not be opened or the command did not end by a normal exit.
// output holds stdout and stderr in one text.
struct ToolRun {
  int exitCode;
  std::string output;
};

// The shell runs the whole line, so one args string can carry several arguments, and extraEnv may
// be an assignment such as "VT_TEST_REGISTER_FAIL=1" or a leading command such as "cd DIR &&".
ToolRun RunRegsvr(const std::string& args, const char* extraEnv = "") {
  const std::string command = std::string(extraEnv) + " " + VT_REGSVR + " " + args + " 2>&1";
  ToolRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // pclose returns a wait status, not the exit code; WEXITSTATUS means something only if WIFEXITED
  // holds. The pipe has been read to its end before, so the child cannot block on a full pipe
  // while it is waited for.
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Each test body runs with its thread in the multithreaded apartment, so threads it starts can
// activate without initialising themselves. reg_ is a member and therefore exists before SetUp and
// until after TearDown, when COM has already been left.
class ComRuntime : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override {
    CoUninitialize();
    // Lets modules no longer in use go, so that one loaded by a test does not stay loaded into the
    // next test of the same process.
    CoFreeUnusedLibraries();
  }

  HRESULT Create(REFCLSID clsid, ITestCounter** counter, IUnknown* outer = nullptr,
                 DWORD context = CLSCTX_INPROC_SERVER) {
    return CoCreateInstance(clsid, outer, context, IID_ITestCounter, reinterpret_cast<void**>(counter));
  }

  TempRegistryRoot reg_;
};

TEST(ComInitialization, CountsPerThreadAndRefusesAnotherModel) {
  // The count belongs to the thread, so a new thread starts from zero whatever the test's own
  // thread has done. The count goes 1, 2, stays 2 at the refused call, then 1, 0; the refused call
  // needs no CoUninitialize.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // the count reached zero
    CoUninitialize();
  }).join();
}

TEST(ComInitialization, ActivationNeedsInitialisationOrAMultithreadedApartment) {
  // Nothing is registered here, so REGDB_E_CLASSNOTREG below means that the call got past the
  // initialisation check and reached the lookup of the class.
  TempRegistryRoot reg;
  void* object = nullptr;
  std::thread([&] {
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
              CO_E_NOTINITIALIZED);
  }).join();

  // While one thread is in the multithreaded apartment, every thread is in it.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // This thread never calls CoInitializeEx itself; it is covered only by the apartment that the
  // test's thread holds open.
  std::thread([&] {
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
  }).join();
  // The last member leaves the multithreaded apartment, and uninitialised threads lose their
  // cover: the next one gets CO_E_NOTINITIALIZED again.
  CoUninitialize();
  std::thread([&] {
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
  }).join();
  EXPECT_EQ(object, nullptr);
}

// No thread of this platform has a message queue: in every apartment, and outside
// any, the wait is WaitForMultipleObjects with COM's result codes.
TEST(ComWait, WaitsLikeWaitForMultipleObjectsInEveryApartment) {
  // -1 stands for a thread that does not initialise COM at all. COINIT_MULTITHREADED is 0, so the
  // test for >= 0 includes it.
  for (const int apartment : {-1, COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
    SCOPED_TRACE(apartment);
    std::thread([apartment] {
      if (apartment >= 0) {
        ASSERT_EQ(CoInitializeEx(nullptr, static_cast<DWORD>(apartment)), S_OK);
      }
      // The first event is manual-reset and stays set after a wait; the second is auto-reset and
      // is consumed by the wait it satisfies. The steps below depend on this difference.
      HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
      DWORD index = 77;
      EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, 20, 2, events, &index), RPC_S_CALLPENDING);
      EXPECT_EQ(index, 77u) << "left alone when nothing was signalled";
      SetEvent(events[1]);
      EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, INFINITE, 2, events, &index), S_OK);
      EXPECT_EQ(index, 1u);
      EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, 0, 2, events, &index), RPC_S_CALLPENDING)
          << "the wait reset the auto-reset event";
      // Only the manual-reset event is set now, so a wait for all times out. It is still set
      // afterwards, and setting the second event is enough to complete the next wait.
      SetEvent(events[0]);
      EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_WAITALL, 20, 2, events, &index), RPC_S_CALLPENDING)
          << "all of them, not one";
      SetEvent(events[1]);
      EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_WAITALL | COWAIT_DISPATCH_CALLS, INFINITE, 2, events, &index), S_OK);
      // index was 1 after the earlier successful wait, so the 0 has been written since.
      EXPECT_EQ(index, 0u);

      for (HANDLE e : events) CloseHandle(e);
      if (apartment >= 0) CoUninitialize();
    }).join();
  }
}

TEST(ComWait, RefusesWhatCannotBeWaitedFor) {
  // The event is created signalled, so a wait with proper arguments would succeed at once; each
  // result below comes from the refused argument and not from the timeout.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  DWORD index = 0;
  EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, 0, 1, nullptr, &index), E_INVALIDARG);
  EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, 0, 1, &event, nullptr), E_INVALIDARG);
  EXPECT_EQ(CoWaitForMultipleHandles(0x20, 0, 1, &event, &index), E_INVALIDARG) << "no such flag";
  EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, 0, 0, &event, &index), RPC_E_NO_SYNC);
  // The closed handle is tested last because the calls above need the event to be open.
  HANDLE stale = event;
  CloseHandle(event);
  EXPECT_EQ(CoWaitForMultipleHandles(COWAIT_DEFAULT, 0, 1, &stale, &index), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
}

TEST_F(ComRuntime, CreatesARegisteredClassThroughTheRegistry) {
  RegisterInproc(CLSID_TestCounter, VT_TEST_COM_MODULE);
  ITestCounter* a = nullptr;
  ITestCounter* b = nullptr;
  ASSERT_EQ(Create(CLSID_TestCounter, &a), S_OK);
  ASSERT_EQ(Create(CLSID_TestCounter, &b), S_OK);
  LONG total = 0;
  EXPECT_EQ(a->Add(2, &total), S_OK);
  EXPECT_EQ(a->Add(3, &total), S_OK);
  EXPECT_EQ(total, 5);
  EXPECT_EQ(b->Add(1, &total), S_OK);
  EXPECT_EQ(total, 1);  // separate objects

  IClassFactory* f1 = nullptr;
  IClassFactory* f2 = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_ALL, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&f1)),
            S_OK);
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&f2)),
            S_OK);
  // Both calls hand out the same class object, although the first asks for CLSCTX_ALL, which
  // includes the in-process server.
  EXPECT_EQ(f1, f2);
  f1->Release();
  f2->Release();

  // Loaded once: one release of the module unloads it once nothing is alive.
  CoFreeUnusedLibraries();
  // The factories are released already, so a and b are what keeps the module loaded here.
  EXPECT_TRUE(ModuleIsLoaded(VT_TEST_COM_MODULE));  // objects alive
  a->Release();
  b->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleIsLoaded(VT_TEST_COM_MODULE));
  // and is loaded again on demand
  ASSERT_EQ(Create(CLSID_TestCounter, &a), S_OK);
  a->Release();
}

TEST_F(ComRuntime, ActivationFailures) {
  RegisterInproc(CLSID_TestCounter, VT_TEST_COM_MODULE);
  // The module loads and has its entry point but does not know this class. That gives
  // CLASS_E_CLASSNOTAVAILABLE, unlike a class absent from the registry, which gives
  // REGDB_E_CLASSNOTREG.
  RegisterInproc(CLSID_TestMissing, VT_TEST_COM_MODULE);
  // {6B1D2E40-3C55-4E0B-9F1A-2D7C8E5A9B10..12}
  const CLSID noFile = {0x6B1D2E40, 0x3C55, 0x4E0B, {0x9F, 0x1A, 0x2D, 0x7C, 0x8E, 0x5A, 0x9B, 0x10}};
  const CLSID noEntry = {0x6B1D2E40, 0x3C55, 0x4E0B, {0x9F, 0x1A, 0x2D, 0x7C, 0x8E, 0x5A, 0x9B, 0x11}};
  const CLSID unknown = {0x6B1D2E40, 0x3C55, 0x4E0B, {0x9F, 0x1A, 0x2D, 0x7C, 0x8E, 0x5A, 0x9B, 0x12}};
  RegisterInproc(noFile, reg_.Path("missing.so"));
  RegisterInproc(noEntry, VT_TEST_NOENTRY_MODULE);

  struct Case {
    const char* what;
    const CLSID* clsid;
    bool aggregate;
    DWORD context;
    HRESULT expected;
  };
  int outerDummy = 0;
  IUnknown* outer = reinterpret_cast<IUnknown*>(&outerDummy);  // never called: the factory refuses first
  for (const Case& c : {
           Case{"unregistered class", &unknown, false, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
           Case{"module file missing", &noFile, false, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
           Case{"module without DllGetClassObject", &noEntry, false, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
           Case{"class the module does not serve", &CLSID_TestMissing, false, CLSCTX_INPROC_SERVER,
                CLASS_E_CLASSNOTAVAILABLE},
           Case{"aggregation refused by the class", &CLSID_TestCounter, true, CLSCTX_INPROC_SERVER,
                CLASS_E_NOAGGREGATION},
           Case{"no in-process context asked for", &CLSID_TestCounter, false, CLSCTX_LOCAL_SERVER,
                REGDB_E_CLASSNOTREG},
       }) {
    // The out-pointer starts as a non-null dummy, so the check for nullptr proves that the failing
    // call cleared it.
    ITestCounter* counter = reinterpret_cast<ITestCounter*>(&outerDummy);
    EXPECT_EQ(Create(*c.clsid, &counter, c.aggregate ? outer : nullptr, c.context), c.expected) << c.what;
    EXPECT_EQ(counter, nullptr) << c.what;
  }
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, nullptr),
            E_INVALIDARG);
  // Here the class is registered and can be created; only the interface asked for is missing.
  IUnknown* wrong = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&wrong)),
            E_NOINTERFACE);
  EXPECT_EQ(wrong, nullptr);
}

// Resolutions are cached, but a change of the registry (here or by another
// process) is noticed at the next activation.
TEST_F(ComRuntime, RegistrationChangesAreNoticed) {
  RegisterInproc(CLSID_TestCounter, VT_TEST_COM_MODULE);
  ITestCounter* counter = nullptr;
  ASSERT_EQ(Create(CLSID_TestCounter, &counter), S_OK);
  counter->Release();
  // COM is not reinitialised and no unused library is freed between these steps, so each new
  // result comes from the changed registry alone. The last RegisterInproc opens the existing key
  // and overwrites its value.
  Unregister(CLSID_TestCounter);
  EXPECT_EQ(Create(CLSID_TestCounter, &counter), REGDB_E_CLASSNOTREG);
  RegisterInproc(CLSID_TestCounter, VT_TEST_NOENTRY_MODULE);
  EXPECT_EQ(Create(CLSID_TestCounter, &counter), CO_E_ERRORINDLL);
  RegisterInproc(CLSID_TestCounter, VT_TEST_COM_MODULE);
  ASSERT_EQ(Create(CLSID_TestCounter, &counter), S_OK);
  counter->Release();
}

TEST_F(ComRuntime, ThreadsActivateAtOnce) {
  RegisterInproc(CLSID_TestCounter, VT_TEST_COM_MODULE);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The threads do not initialise COM; the fixture's multithreaded apartment covers them while
    // they run.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ITestCounter* counter = nullptr;
        LONG total = 0;
        // A new object starts at 0, so adding i must give exactly i; any other total would mean
        // that the object was shared or not fresh.
        if (FAILED(Create(CLSID_TestCounter, &counter)) || FAILED(counter->Add(i, &total)) || total != i) {
          ++failures;
          return;
        }
        counter->Release();
        // True for i = 0, 50, 100 and 150, so 8 threads make 32 attempts to unload while others
        // are activating.
        if (i % 50 == 0) CoFreeUnusedLibraries();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ComRuntime, ExpandableModulePathsAreExpanded) {
  vttest::ScopedEnv folder("VT_TEST_MODULE_DIR", reg_.dir());
  const VtString path = VtString(W("CLSID\\")) + GuidText(CLSID_TestCounter) + W("\\InprocServer32");
  {
    vt::unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    const VtString value = W("%VT_TEST_MODULE_DIR%/module.so");
    // The type REG_EXPAND_SZ marks the %VT_TEST_MODULE_DIR% in the value for expansion.
    ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }
  ITestCounter* counter = nullptr;
  EXPECT_EQ(Create(CLSID_TestCounter, &counter), CO_E_DLLNOTFOUND);  // no module there yet
  // Only the file system changes here, not the registry: the second activation succeeds only if
  // the earlier failure to find the module was not remembered.
  ASSERT_EQ(symlink(VT_TEST_COM_MODULE, reg_.Path("module.so").c_str()), 0);
  ASSERT_EQ(Create(CLSID_TestCounter, &counter), S_OK);
  counter->Release();
}

TEST_F(ComRuntime, ProgIdsAndTypeLibraries) {
  ASSERT_EQ(RunRegsvr(std::string("/s ") + VT_TEST_COM_MODULE).exitCode, 0);
  CLSID clsid = {};
  EXPECT_EQ(CLSIDFromProgID(Utf16(kTestCounterProgId).c_str(), &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCounter);
  // Cleared so that the next comparison cannot pass on an old value. CLSIDFromProgID also takes
  // the braced text of a GUID, and this class needs no registration for it.
  clsid = {};
  EXPECT_EQ(CLSIDFromProgID(GuidText(CLSID_TestMissing).c_str(), &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestMissing);
  EXPECT_EQ(CLSIDFromProgID(W("VtTest.NoSuchClass"), &clsid), CO_E_CLASSSTRING);

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progId), S_OK);
  EXPECT_EQ(VtString(progId), Utf16(kTestCounterProgId));
  CoTaskMemFree(progId);
  // progId still holds the freed pointer from above, so the nullptr afterwards must come from this
  // call.
  EXPECT_EQ(ProgIDFromCLSID(CLSID_TestMissing, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);

  // A non-null dummy that is never used as a library; it shows that the failure clears the
  // pointer.
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(&clsid);
  EXPECT_EQ(LoadTypeLib(Utf16(VT_TEST_COM_MODULE).c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(lib, nullptr);
  lib = reinterpret_cast<ITypeLib*>(&clsid);
  EXPECT_EQ(LoadTypeLibEx(Utf16(VT_TEST_COM_MODULE).c_str(), REGKIND_NONE, &lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(lib, nullptr);
}

// ---- vtregsvr ---------------------------------------------------------------

TEST_F(ComRuntime, RegsvrRegistersAndUnregistersAModule) {
  ITestCounter* counter = nullptr;
  EXPECT_EQ(Create(CLSID_TestCounter, &counter), REGDB_E_CLASSNOTREG);

  ToolRun run = RunRegsvr(VT_TEST_COM_MODULE);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("DllRegisterServer"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("0x00000000"), std::string::npos) << run.output;
  ASSERT_EQ(Create(CLSID_TestCounter, &counter), S_OK);
  counter->Release();

  run = RunRegsvr(std::string("/u /s ") + VT_TEST_COM_MODULE);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // /s keeps a successful run quiet, while the run without it above names the export and its
  // result.
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(Create(CLSID_TestCounter, &counter), REGDB_E_CLASSNOTREG);
}

TEST_F(ComRuntime, RegsvrFailures) {
  struct Case {
    const char* what;
    std::string args;
    const char* env;
    int exitCode;
    const char* message;
  };
  // Exit code 2 covers wrong usage, a module that cannot be loaded and a missing export; 1 means
  // that the export ran and returned a failure. The last case also passes /s and still expects its
  // message, so silence applies to success only.
  for (const Case& c : {
           Case{"no module", "", "", 2, "usage"},
           Case{"unknown option", std::string("/x ") + VT_TEST_COM_MODULE, "", 2, "usage"},
           Case{"two modules", std::string(VT_TEST_COM_MODULE) + " " + VT_TEST_COM_MODULE, "", 2, "usage"},
           Case{"missing file", reg_.Path("nothing.so"), "", 2, "cannot load"},
           Case{"no registration export", VT_TEST_NOENTRY_MODULE, "", 2, "does not export DllRegisterServer"},
           Case{"registration fails", std::string("/s ") + VT_TEST_COM_MODULE, "VT_TEST_REGISTER_FAIL=1", 1,
                "failed: 0x80040201"},
       }) {
    const ToolRun run = RunRegsvr(c.args, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
  }
  ITestCounter* counter = nullptr;
  EXPECT_EQ(Create(CLSID_TestCounter, &counter), REGDB_E_CLASSNOTREG);  // nothing was registered
}

// A relative module name is registered under its full path, as regsvr32 does.
TEST_F(ComRuntime, RegsvrUsesTheFullPathOfTheModule) {
  const std::string module = VT_TEST_COM_MODULE;
  const size_t slash = module.find_last_of('/');
  // For "/d/m.so" the slash is at 2, and the command becomes "cd /d && vtregsvr /s m.so" in
  // effect. The cd happens in the child shell and leaves the test's own directory alone.
  const ToolRun run = RunRegsvr("/s " + module.substr(slash + 1), ("cd " + module.substr(0, slash) + " &&").c_str());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const VtString path = VtString(W("CLSID\\")) + GuidText(CLSID_TestCounter) + W("\\InprocServer32");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  WCHAR value[MAX_PATH] = {};
  // The size goes in as bytes, not characters.
  DWORD size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  EXPECT_EQ(VtString(value), Utf16(module));
  RegCloseKey(key);
}

}  // namespace
