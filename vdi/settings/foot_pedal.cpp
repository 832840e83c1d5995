// CVTSPFootPedalSetting and CVTSPFootPedalOperation: the mode of a connected foot
// pedal and the function of each of its switches.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

constexpr ULONG kMoreFunctionsVersion = 301;  // records from which the switches take functions up to 42

// The re-reads trace; the setting object is not created without a device context.
constexpr trace_style foot_pedal_setting_style = [] {
  trace_style s = calls_reread_style;
  s.context = "{class}::FinalConstruct() pIInterface->GetServiceProviderCtrl() : failed 0x%08x";
  return s;
}();

class CVTSPFootPedalSetting final : public setting<CVTSPFootPedalSetting, IVTSPFootPedalSetting3> {
 public:
  using coclass = idl::VTSPFootPedalSetting;
  static constexpr const char* class_name = "CVTSPFootPedalSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kFootPedalSetting;
  static constexpr const trace_style& style = foot_pedal_setting_style;

  static constexpr property properties[] = {
      {"FootPedalModeSetting", lim(30, 31)},
      {"FootPedalModeLockSetting", lim(0, 1)},
      {"OperationTypeSetting", lim(0, 1)},
      {"FunctionAtFF", special()},
      {"FunctionAtLISTEN", special()},
      {"FunctionAtREW", special()},
      {"FunctionAtTOP", lim(32, 42)},
  };

  HRESULT on(method<"put_FunctionAtFF">, BYTE v) { return put_by<"FunctionAtFF">(switch_range(), v); }
  HRESULT on(method<"put_FunctionAtLISTEN">, BYTE v) { return put_by<"FunctionAtLISTEN">(switch_range(), v); }
  HRESULT on(method<"put_FunctionAtREW">, BYTE v) { return put_by<"FunctionAtREW">(switch_range(), v); }

 private:
  rule switch_range() { return lim(32, device().version() < kMoreFunctionsVersion ? 38 : 42); }
};

class CVTSPFootPedalOperation final : public setting<CVTSPFootPedalOperation, IVTSPFootPedalOperation2> {
 public:
  using coclass = idl::VTSPFootPedalOperation;
  static constexpr const char* class_name = "CVTSPFootPedalOperation";
  static constexpr const RecordLayout& layout = vtsp::vdi::kFootPedal;
  static constexpr const trace_style& style = calls_reread_style;

  static constexpr property properties[] = {
      {"FootPedalMode", lim(30, 31)},
      {"FootPedalFF", lim(32, 37)},
      {"FootPedalLISTEN", lim(32, 37)},
      // spelled as the recorder tools always logged it
      {"FootPedalREW", lim(32, 37), copy::device, nullptr, "{class}::put_{property}() {routine}() : faield 0x%08x"},
  };
};

}  // namespace

HRESULT CreateFootPedalSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPFootPedalSetting>(outer, riid, ppv);
}
HRESULT CreateFootPedalOperation(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPFootPedalOperation>(outer, riid, ppv);
}

}  // namespace vt::vdi
