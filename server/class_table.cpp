// The rows (CLSID, class name, ProgIDs, aggregation) come from the interface
// definitions (server/interfaces/vtadsp_classes.h, generated); this file names the
// creation function of each class that is built. A class that is registered but has
// no creation function answers CLASS_E_CLASSNOTAVAILABLE.
#include "server/class_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/core_classes.h"
#include "microphone/microphone_classes.h"
#include "server/interfaces/vtadsp.h"
#include "server/interfaces/vtadsp_classes.h"
#include "storage/storage_class.h"
#include "vdi/configuration/configuration_class.h"
#include "vdi/framework/class_creators.h"
#include "vdi/hub/hub_class.h"

namespace vt::server {
namespace {

// Pairs a CLSID with its creation function until MakeTable merges both into the rows. The CLSID is
// held by address, so it must have static storage for kBuilt to be a constant.
struct Built {
  const CLSID* clsid;
  CreateInstanceFn create;
};

template <class Coclass>
constexpr Built built(CreateInstanceFn create) {
  return {&Coclass::clsid, create};
}

// The order here has no effect: CreationOf searches by CLSID, and the finished table keeps the
// order of kRows. A new entry needs a row with the same CLSID, or the static_assert below stops
// the build.
constexpr Built kBuilt[] = {
    built<idl::VTSPStorageOperation>(vt::storage::CreateStorageOperation),
    built<idl::VTSPDevice>(vt::core::CreateDevice),
    built<idl::VTSPAudioControl>(vt::microphone::CreateAudioControl),
    built<idl::VTSPHIDOperation>(vt::microphone::CreateHIDOperation),
    built<idl::VTSPLivemicConfiguration>(vt::microphone::CreateLivemicConfiguration),
    built<idl::VTSPLivemicConfigurationEx>(vt::microphone::CreateLivemicConfigurationEx),
    built<idl::VTSPEnumDevice>(vt::core::CreateEnumDevice),
    built<idl::VTSPVeltraDeviceInfo>(vt::vdi::CreateVeltraDeviceInfo),
    built<idl::VTServiceProvider>(vt::core::CreateServiceProvider),
    built<idl::VTSPDVRConfiguration>(vt::vdi::CreateDVRConfiguration),
    built<idl::VTSPGeneralMenuInfo>(vt::vdi::CreateGeneralMenuInfo),
    built<idl::VTSPVoicePlaybackInfo>(vt::vdi::CreateVoicePlaybackInfo),
    built<idl::VTSPVoiceRecordInfo>(vt::vdi::CreateVoiceRecordInfo),
    built<idl::VTSPVoiceDispInfo>(vt::vdi::CreateVoiceDispInfo),
    built<idl::VTSPRecordVoiceGuidance>(vt::vdi::CreateRecordVoiceGuidance),
    built<idl::VTSPVoiceGuidanceInfo>(vt::vdi::CreateVoiceGuidanceInfo),
    built<idl::VTSPMusicPlaybackInfo>(vt::vdi::CreateMusicPlaybackInfo),
    built<idl::VTSPMusicDispPlayInfo>(vt::vdi::CreateMusicDispPlayInfo),
    built<idl::VTSPFunctionCustomizeInfo>(vt::vdi::CreateFunctionCustomizeInfo),
    built<idl::VTSPFootPedalSetting>(vt::vdi::CreateFootPedalSetting),
    built<idl::VTSPBasicGeneralSetting>(vt::vdi::CreateBasicGeneralSetting),
    built<idl::VTSPBasicPlaybackSetting>(vt::vdi::CreateBasicPlaybackSetting),
    built<idl::VTSPBasicRecordingSetting>(vt::vdi::CreateBasicRecordingSetting),
    built<idl::VTSPBasicDisplaySetting>(vt::vdi::CreateBasicDisplaySetting),
    built<idl::VTSPAdvancedGeneralSetting>(vt::vdi::CreateAdvancedGeneralSetting),
    built<idl::VTSPSecuritySetting>(vt::vdi::CreateSecuritySetting),
    built<idl::VTSPDictationSetting>(vt::vdi::CreateDictationSetting),
    built<idl::VTSPFootPedalOperation>(vt::vdi::CreateFootPedalOperation),
    built<idl::VTSPAdvancedDisplaySetting>(vt::vdi::CreateAdvancedDisplaySetting),
    built<idl::VTSPDisplaySupportInfo>(vt::vdi::CreateDisplaySupportInfo),
    built<idl::VTSPRecorderCoreInfo>(vt::vdi::CreateRecorderCoreInfo),
    built<idl::VTSPPlaybackSupportInfo>(vt::vdi::CreatePlaybackSupportInfo),
    built<idl::VTSPRecordSupportInfo>(vt::vdi::CreateRecordSupportInfo),
    built<idl::VTSPRecordIconData>(vt::vdi::CreateRecordIconData),
    built<idl::VTSPRecorderFolderStructure>(vt::vdi::CreateRecorderFolderStructure),
    built<idl::VTSPCommentTableInfo>(vt::vdi::CreateCommentTableInfo),
    built<idl::VTSPFolderTableInfo>(vt::vdi::CreateFolderTableInfo),
    built<idl::VTSPAuthorIDTable>(vt::vdi::CreateAuthorIDTable),
    built<idl::VTSPWorktypeIDTable>(vt::vdi::CreateWorktypeIDTable),
    built<idl::VTSPOptionItemIDTable>(vt::vdi::CreateOptionItemIDTable),
    built<idl::VTSPGreetingMessageTable>(vt::vdi::CreateGreetingMessageTable),
    built<idl::VTSPOptionItemNameTable>(vt::vdi::CreateOptionItemNameTable),
    built<idl::VTSPJobDatabaseInfo>(vt::vdi::CreateJobDatabaseInfo),
    built<idl::VTSPWorktypeList>(vt::vdi::CreateWorktypeList),
    built<idl::VTSPAuthorProfileList>(vt::vdi::CreateAuthorProfileList),
    built<idl::VTSPFolderPropertyList>(vt::vdi::CreateFolderPropertyList),
    built<idl::VTSPFunctionButtonSetting>(vt::vdi::CreateFunctionButtonSetting),
    built<idl::VTSPCustomizeButtonInfo>(vt::vdi::CreateCustomizeButtonInfo),
    built<idl::VTSPPlaybackSceneSetting>(vt::vdi::CreatePlaybackSceneSetting),
    built<idl::VTSPRecordingSceneSetting>(vt::vdi::CreateRecordingSceneSetting),
    built<idl::VTSPAlarmPlaybackInfo>(vt::vdi::CreateAlarmPlaybackInfo),
    built<idl::VTSPTimerRecordingInfo>(vt::vdi::CreateTimerRecordingInfo),
};

constexpr auto& kRows = idl::vtadsp_classes;
constexpr std::size_t kRowCount = std::size(kRows);

// CLSIDs are compared by value: a sanitizer build does not fold a comparison of two
// objects' addresses in a constant expression.
constexpr bool Same(const CLSID* a, const CLSID* b) {
  if (a->Data1 != b->Data1 || a->Data2 != b->Data2 || a->Data3 != b->Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a->Data4[i] != b->Data4[i]) return false;
  return true;
}

// How many rows a built class matches: exactly one, or the build stops.
constexpr std::size_t Matches(const Built& b) {
  // 0 means the class has no row in the interface definitions; 2 or more means that rows share a
  // CLSID and the creation function would land in each of them.
  std::size_t n = 0;
  for (const auto& row : kRows) n += Same(row.clsid, b.clsid) ? 1 : 0;
  return n;
}
constexpr bool EveryBuiltClassHasOneRow() {
  for (const Built& b : kBuilt)
    if (Matches(b) != 1) return false;
  // Two entries with the same CLSID would each match one row and pass the loop above, and
  // CreationOf would then use the first and ignore the second. Starting j at i + 1 compares each
  // pair once and no entry with itself.
  for (std::size_t i = 0; i < std::size(kBuilt); ++i)
    for (std::size_t j = i + 1; j < std::size(kBuilt); ++j)
      if (Same(kBuilt[i].clsid, kBuilt[j].clsid)) return false;
  return true;
}
static_assert(EveryBuiltClassHasOneRow(), "a creation function names a class twice or one without a coclass");

constexpr CreateInstanceFn CreationOf(const CLSID* clsid) {
  for (const Built& b : kBuilt)
    if (Same(b.clsid, clsid)) return b.create;
  // Null marks a row without a creation function. The 52 entries of kBuilt have distinct CLSIDs
  // and each matches one of the 52 rows, so at present no row gets it.
  return nullptr;
}

constexpr std::array<ClassEntry, kRowCount> MakeTable() {
  std::array<ClassEntry, kRowCount> table{};
  for (std::size_t i = 0; i < kRowCount; ++i) {
    const auto& row = kRows[i];
    // The values are positional and must follow the member order of ClassEntry. Both ProgIDs go
    // into members of the same type, so the compiler would accept them swapped.
    table[i] = {row.clsid, row.class_name, row.version_independent_progid, row.progid, row.aggregatable,
                CreationOf(row.clsid)};
  }
  return table;
}

constexpr std::array<ClassEntry, kRowCount> kClasses = MakeTable();
// Pins the number of rows, so adding or removing a class in the interface definitions stops the
// build until this number is changed too.
static_assert(kRowCount == 52);

}  // namespace

// The span views a constant with static storage, so it and pointers to its entries stay valid
// after the call.
std::span<const ClassEntry> ClassTable() { return kClasses; }

// Every CoCreateInstance of the component asks: an open-addressed table keyed by
// the CLSID's first 32 bits, built once (one or two probes instead of a search).
const ClassEntry* FindClass(REFCLSID clsid) {
  constexpr std::size_t kSlots = 128;  // a power of two, over twice the classes
  static_assert(std::size(kClasses) * 2 <= kSlots);
  // Shifting the 32-bit product right by 25 leaves its top 7 bits, 0 to 127, one value per slot.
  // Data1 = 1 gives 2654435761 >> 25 = 79; Data1 = 2 wraps to 1013904226 and gives 30, so
  // neighbouring ids land apart. The shift has to change together with kSlots.
  auto home = [](const GUID& g) { return static_cast<std::size_t>((g.Data1 * 2654435761u) >> 25) & (kSlots - 1); };
  // Filled on the first call, with concurrent first callers made to wait by the language's rule
  // for local statics; later calls only read it.
  static const auto slots = [&] {
    std::array<const ClassEntry*, kSlots> table{};
    for (const ClassEntry& e : kClasses) {
      // An entry whose slot is taken moves on to the next free one: from 79 to 80, and from 127
      // round to 0. At most 64 of the 128 slots may fill, so the loop ends.
      std::size_t i = home(*e.clsid);
      while (table[i] != nullptr) i = (i + 1) & (kSlots - 1);
      table[i] = &e;
    }
    return table;
  }();
  // The probe follows the same path as the insertion, so reaching a null slot proves that the
  // CLSID is absent. The whole CLSID is compared because different ids can share a home slot, or
  // even Data1.
  for (std::size_t i = home(clsid); slots[i] != nullptr; i = (i + 1) & (kSlots - 1))
    if (IsEqualCLSID(*slots[i]->clsid, clsid)) return slots[i];
  return nullptr;
}

VtString FriendlyName(const ClassEntry& entry) {
  VtString name = VtFromUtf8(entry.className);
  name += W(" Object");
  return name;
}

}  // namespace vt::server
