// The hub's fixed tables: the objects it creates (in creation order), the
// interfaces it hands out (each mapped to the base interface of its family), and
// the order in which a device-wide refresh walks the cached objects.
#pragma once

#include <cstddef>
#include <iterator>

#include "platform/win32.h"
#include "server/com/traits.h"
#include "server/interfaces/vtadsp.h"

namespace vt::vdi::hub {

// One device-information class: the name of its creation trace line, its class and
// the base interface under which the hub caches it.
struct ObjectRow {
  const char* traceName;
  GUID clsid;
  GUID cacheKey;
};

// One interface version and the first interface of its family.
struct InterfaceRow {
  GUID iid;
  GUID base;
};

// One step of the refresh walk: the base interface and how to call Refresh on (and
// release) a pointer of that interface.
struct RefreshRow {
  GUID base;
  HRESULT (*refresh)(void* object);
  void (*release)(void* object);
};

namespace detail {
template <class I>
HRESULT RefreshAs(void* object) {
  return static_cast<I*>(object)->Refresh();
}
template <class I>
void ReleaseAs(void* object) {
  static_cast<I*>(object)->Release();
}
}  // namespace detail

#define VT_HUB_OBJECT(name) \
  ObjectRow { #name, ::vt::idl::VTSP##name::clsid, ::vt::com::iid_of<::IVTSP##name> }

inline constexpr ObjectRow kObjectTable[] = {
    VT_HUB_OBJECT(RecorderCoreInfo),         // 0: the hub cannot exist without it
    VT_HUB_OBJECT(DisplaySupportInfo),       // 1
    VT_HUB_OBJECT(PlaybackSupportInfo),      // 2
    VT_HUB_OBJECT(RecordSupportInfo),        // 3
    VT_HUB_OBJECT(RecordVoiceGuidance),      // 4
    VT_HUB_OBJECT(RecordIconData),           // 5
    VT_HUB_OBJECT(RecorderFolderStructure),  // 6
    VT_HUB_OBJECT(GeneralMenuInfo),          // 7
    VT_HUB_OBJECT(AlarmPlaybackInfo),        // 8
    VT_HUB_OBJECT(VoiceGuidanceInfo),        // 9
    VT_HUB_OBJECT(PlaybackSceneSetting),     // 10
    VT_HUB_OBJECT(RecordingSceneSetting),    // 11
    VT_HUB_OBJECT(VoicePlaybackInfo),        // 12
    VT_HUB_OBJECT(VoiceRecordInfo),          // 13
    VT_HUB_OBJECT(VoiceDispInfo),            // 14
    VT_HUB_OBJECT(TimerRecordingInfo),       // 15
    VT_HUB_OBJECT(MusicPlaybackInfo),        // 16
    VT_HUB_OBJECT(MusicDispPlayInfo),        // 17
    VT_HUB_OBJECT(CommentTableInfo),         // 18
    VT_HUB_OBJECT(FolderTableInfo),          // 19
    VT_HUB_OBJECT(JobDatabaseInfo),          // 20
    VT_HUB_OBJECT(AuthorIDTable),            // 21
    VT_HUB_OBJECT(WorktypeIDTable),          // 22
    VT_HUB_OBJECT(OptionItemIDTable),        // 23
    VT_HUB_OBJECT(BasicGeneralSetting),      // 24
    VT_HUB_OBJECT(BasicPlaybackSetting),     // 25
    VT_HUB_OBJECT(BasicRecordingSetting),    // 26
    VT_HUB_OBJECT(BasicDisplaySetting),      // 27
    VT_HUB_OBJECT(AdvancedGeneralSetting),   // 28
    VT_HUB_OBJECT(AdvancedDisplaySetting),   // 29
    VT_HUB_OBJECT(SecuritySetting),          // 30
    VT_HUB_OBJECT(DictationSetting),         // 31
    VT_HUB_OBJECT(WorktypeList),             // 32
    VT_HUB_OBJECT(AuthorProfileList),        // 33
    VT_HUB_OBJECT(FolderPropertyList),       // 34
    VT_HUB_OBJECT(FunctionButtonSetting),    // 35
    VT_HUB_OBJECT(FootPedalSetting),         // 36
    VT_HUB_OBJECT(FunctionCustomizeInfo),    // 37
    VT_HUB_OBJECT(CustomizeButtonInfo),      // 38
    VT_HUB_OBJECT(FootPedalOperation),       // 39
    VT_HUB_OBJECT(OptionItemNameTable),      // 40
    VT_HUB_OBJECT(GreetingMessageTable),     // 41
};
#undef VT_HUB_OBJECT
static_assert(std::size(kObjectTable) == 42);

// Rows of one family: version 1 is the base interface itself, version n the
// interface with the suffix n.
#define VT_HUB_V(name, n) \
  InterfaceRow { ::vt::com::iid_of<::IVTSP##name##n>, ::vt::com::iid_of<::IVTSP##name> }
#define VT_HUB_1(name) VT_HUB_V(name, )
#define VT_HUB_2(name) VT_HUB_1(name), VT_HUB_V(name, 2)
#define VT_HUB_3(name) VT_HUB_2(name), VT_HUB_V(name, 3)
#define VT_HUB_4(name) VT_HUB_3(name), VT_HUB_V(name, 4)
#define VT_HUB_6(name) VT_HUB_4(name), VT_HUB_V(name, 5), VT_HUB_V(name, 6)

// Row 0 is empty and never found: the index answers 0 for an unknown identifier.
inline constexpr InterfaceRow kInterfaceTable[] = {
    InterfaceRow{},                     // 0
    VT_HUB_2(VeltraDeviceInfo),         // 1-2
    VT_HUB_6(RecorderCoreInfo),         // 3-8
    VT_HUB_1(DisplaySupportInfo),       // 9
    VT_HUB_2(PlaybackSupportInfo),      // 10-11
    VT_HUB_2(RecordSupportInfo),        // 12-13
    VT_HUB_3(RecordVoiceGuidance),      // 14-16
    VT_HUB_1(RecordIconData),           // 17
    VT_HUB_3(RecorderFolderStructure),  // 18-20
    VT_HUB_3(GeneralMenuInfo),          // 21-23
    VT_HUB_3(AlarmPlaybackInfo),        // 24-26
    VT_HUB_2(VoiceGuidanceInfo),        // 27-28
    VT_HUB_1(PlaybackSceneSetting),     // 29
    VT_HUB_1(RecordingSceneSetting),    // 30
    VT_HUB_2(VoicePlaybackInfo),        // 31-32
    VT_HUB_3(VoiceRecordInfo),          // 33-35
    VT_HUB_2(VoiceDispInfo),            // 36-37
    VT_HUB_3(TimerRecordingInfo),       // 38-40
    VT_HUB_2(MusicPlaybackInfo),        // 41-42
    VT_HUB_2(MusicDispPlayInfo),        // 43-44
    VT_HUB_2(CommentTableInfo),         // 45-46
    VT_HUB_2(FolderTableInfo),          // 47-48
    VT_HUB_2(JobDatabaseInfo),          // 49-50
    VT_HUB_2(AuthorIDTable),            // 51-52
    VT_HUB_2(WorktypeIDTable),          // 53-54
    VT_HUB_2(OptionItemIDTable),        // 55-56
    VT_HUB_2(BasicGeneralSetting),      // 57-58
    VT_HUB_4(BasicPlaybackSetting),     // 59-62
    VT_HUB_2(BasicRecordingSetting),    // 63-64
    VT_HUB_3(BasicDisplaySetting),      // 65-67
    VT_HUB_3(AdvancedGeneralSetting),   // 68-70
    VT_HUB_3(AdvancedDisplaySetting),   // 71-73
    VT_HUB_2(SecuritySetting),          // 74-75
    VT_HUB_2(DictationSetting),         // 76-77
    VT_HUB_2(WorktypeList),             // 78-79
    VT_HUB_2(AuthorProfileList),        // 80-81
    VT_HUB_3(FolderPropertyList),       // 82-84
    VT_HUB_2(FunctionButtonSetting),    // 85-86
    VT_HUB_3(FootPedalSetting),         // 87-89
    VT_HUB_2(FunctionCustomizeInfo),    // 90-91
    VT_HUB_2(CustomizeButtonInfo),      // 92-93
    VT_HUB_2(FootPedalOperation),       // 94-95
    VT_HUB_2(OptionItemNameTable),      // 96-97
    VT_HUB_2(GreetingMessageTable),     // 98-99
};
#undef VT_HUB_6
#undef VT_HUB_4
#undef VT_HUB_3
#undef VT_HUB_2
#undef VT_HUB_1
#undef VT_HUB_V
static_assert(std::size(kInterfaceTable) == 100);

#define VT_HUB_REFRESH(name) \
  RefreshRow { ::vt::com::iid_of<::IVTSP##name>, &detail::RefreshAs<::IVTSP##name>, &detail::ReleaseAs<::IVTSP##name> }

// The object table's order without the record-icon object, and with the foot-pedal
// operation object both after the function-button and after the customize-button object.
inline constexpr RefreshRow kRefreshOrder[] = {
    VT_HUB_REFRESH(RecorderCoreInfo),       VT_HUB_REFRESH(DisplaySupportInfo),
    VT_HUB_REFRESH(PlaybackSupportInfo),    VT_HUB_REFRESH(RecordSupportInfo),
    VT_HUB_REFRESH(RecordVoiceGuidance),    VT_HUB_REFRESH(RecorderFolderStructure),
    VT_HUB_REFRESH(GeneralMenuInfo),        VT_HUB_REFRESH(AlarmPlaybackInfo),
    VT_HUB_REFRESH(VoiceGuidanceInfo),      VT_HUB_REFRESH(PlaybackSceneSetting),
    VT_HUB_REFRESH(RecordingSceneSetting),  VT_HUB_REFRESH(VoicePlaybackInfo),
    VT_HUB_REFRESH(VoiceRecordInfo),        VT_HUB_REFRESH(VoiceDispInfo),
    VT_HUB_REFRESH(TimerRecordingInfo),     VT_HUB_REFRESH(MusicPlaybackInfo),
    VT_HUB_REFRESH(MusicDispPlayInfo),      VT_HUB_REFRESH(CommentTableInfo),
    VT_HUB_REFRESH(FolderTableInfo),        VT_HUB_REFRESH(JobDatabaseInfo),
    VT_HUB_REFRESH(AuthorIDTable),          VT_HUB_REFRESH(WorktypeIDTable),
    VT_HUB_REFRESH(OptionItemIDTable),      VT_HUB_REFRESH(BasicGeneralSetting),
    VT_HUB_REFRESH(BasicPlaybackSetting),   VT_HUB_REFRESH(BasicRecordingSetting),
    VT_HUB_REFRESH(BasicDisplaySetting),    VT_HUB_REFRESH(AdvancedGeneralSetting),
    VT_HUB_REFRESH(AdvancedDisplaySetting), VT_HUB_REFRESH(SecuritySetting),
    VT_HUB_REFRESH(DictationSetting),       VT_HUB_REFRESH(WorktypeList),
    VT_HUB_REFRESH(AuthorProfileList),      VT_HUB_REFRESH(FolderPropertyList),
    VT_HUB_REFRESH(FunctionButtonSetting),  VT_HUB_REFRESH(FootPedalOperation),
    VT_HUB_REFRESH(FootPedalSetting),       VT_HUB_REFRESH(FunctionCustomizeInfo),
    VT_HUB_REFRESH(CustomizeButtonInfo),    VT_HUB_REFRESH(FootPedalOperation),
    VT_HUB_REFRESH(OptionItemNameTable),    VT_HUB_REFRESH(GreetingMessageTable),
};
#undef VT_HUB_REFRESH
static_assert(std::size(kRefreshOrder) == 42);

}  // namespace vt::vdi::hub
