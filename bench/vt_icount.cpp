// Instruction counts under callgrind (bench/run runs this under
// `valgrind --tool=callgrind --collect-atstart=no --toggle-collect=Measure*`):
// each Measure* function below is the only code whose instructions are counted,
// and bench/run subtracts what ran inside the plug-in's own exports.
//
//   vt_icount getter N   N calls each: the export directly, get_VenderID, Invoke
//   vt_icount member N   N calls each: the root's get_Revision (a member that does
//                        nothing), the same through Invoke
//   vt_icount hub N      N recorder-configuration objects with their hubs
//   vt_icount flush N    N Flushes of the recorder's comment table, all 64 entries in use
//   vt_icount root N [S] one root object with N test-plug-in devices of support bits S
//                        (default 4: recorders)
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_env.h"
#include "platform/holders.h"

using namespace vtbench;

extern "C" {

__attribute__((noinline)) void MeasureExport(VTSP_PFN_RH_GetVendorID fn, uint32_t inner, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) fn(inner, &value);
  asm volatile("" : : "r"(value) : "memory");
}

__attribute__((noinline)) void MeasureGetter(IVTSPDevice* device, int n) {
  ULONG value = 0;
  for (int i = 0; i < n; ++i) device->get_VenderID(&value);
  asm volatile("" : : "r"(value) : "memory");
}

// A property get late bound by DISPID (the getter's and the do-nothing member's run apart).
__attribute__((noinline)) void MeasureInvoke(IDispatch* dispatch, DISPID id, int n) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  for (int i = 0; i < n; ++i) dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  asm volatile("" : : "r"(result.ulVal) : "memory");
}

__attribute__((noinline)) void MeasureMemberVtable(IVTServiceProvider* root, int n) {
  ULONG value = 0;
  for (int i = 0; i < n; ++i) root->get_Revision(&value);
  asm volatile("" : : "r"(value) : "memory");
}

__attribute__((noinline)) void MeasureHub(IVTSPDevice* device, int n) {
  for (int i = 0; i < n; ++i) {
    com_ptr<IVTSPDVRConfiguration> config = CreateConfiguration(device);
  }
}

__attribute__((noinline)) void MeasureTableFlush(IVTSPCommentTableInfo* table, int n) {
  for (int i = 0; i < n; ++i) table->Flush();
}

__attribute__((noinline)) void MeasureRoot(Environment* env) {
  com_ptr<IVTServiceProvider> root = env->CreateRoot();
  asm volatile("" : : "r"(root.get()) : "memory");
  root = nullptr;  // release counted too: every device object goes
}

}  // extern "C"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vt_icount getter N | member N | hub N | flush N | root N [support]\n");
    return 2;
  }
  const std::string what = argv[1];
  const int n = std::atoi(argv[2]);
  Environment& env = Environment::Get();
  if (what == "root") {
    const auto support = static_cast<uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 0)
                                                        : VTSP_SUPPORT_RECORDER_CONFIGURATION);
    for (int i = 1; i <= n; ++i) env.TestPlugin().AddDevice(vttest::DeviceRecord(100 + i, support));
    env.TestPlugin().SetCallLog(false);
    env.UseTestPlugin();
    env.CreateRoot();  // once before counting: first-use costs (registry reads, module loads) stay out
    MeasureRoot(&env);
    return 0;
  }
  Session session;
  if (what == "getter") {
    auto fn = Export<VTSP_PFN_RH_GetVendorID>(env.Simulator(), "VTSP_RH_GetVendorID");
    com_ptr<IDispatch> dispatch = session.recorder.try_as<IDispatch>();
    // warm up outside the counted functions
    ULONG v = 0;
    session.recorder->get_VenderID(&v);
    MeasureExport(fn, session.recorderInner, n);
    MeasureGetter(session.recorder.get(), n);
    MeasureInvoke(dispatch.get(), 4, n);  // IVTSPDevice::VenderID
    return 0;
  }
  if (what == "member") {
    com_ptr<IDispatch> dispatch = session.root.try_as<IDispatch>();
    ULONG v = 0;
    session.root->get_Revision(&v);  // warm up
    MeasureMemberVtable(session.root.get(), n);
    MeasureInvoke(dispatch.get(), kRevisionDispId, n);
    return 0;
  }
  if (what == "hub") {
    CreateConfiguration(session.recorder.get());  // warm up
    MeasureHub(session.recorder.get(), n);
    return 0;
  }
  if (what == "flush") {
    com_ptr<IVTSPDVRConfiguration> config = CreateConfiguration(session.recorder.get());
    com_ptr<IVTSPVeltraDeviceInfo> hub;
    Check(config->QueryVeltraDeviceInfo(hub.put()), "QueryVeltraDeviceInfo");
    com_ptr<IVTSPCommentTableInfo> table;
    Check(hub->QueryVDIInterface(IID_IVTSPCommentTableInfo, table.put_void()), "the comment table");
    USHORT slots = 0;
    Check(table->get_NumOfMaxCommentList(&slots), "NumOfMaxCommentList");
    if (slots != 64) Die("the bundled recorder's comment table has no 64 entries");
    Check(table->put_NumOfCommentEntry(slots), "NumOfCommentEntry");
    vt::unique_bstr text(SysAllocString(W("Urgent - same day")));
    Check(table->put_CommentList(0, text.get()), "CommentList");
    Check(table->Flush(), "Flush");  // warm up
    MeasureTableFlush(table.get(), n);
    return 0;
  }
  std::fprintf(stderr, "vt_icount: unknown measurement %s\n", what.c_str());
  return 2;
}
