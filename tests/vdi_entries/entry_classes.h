// The entry classes of the tables of cases, one row each (lists and scenes add theirs).
#pragma once

#include "entries_fixture.h"

namespace vtentries {

inline constexpr char kCommentList[] = "CommentList";
inline constexpr char kFolderTemplate[] = "FolderTemplate";
inline constexpr char kAuthorId[] = "authorId";
inline constexpr char kWorktypeId[] = "worktypeId";
inline constexpr char kOptionItemId[] = "OptionItemID";
inline constexpr char kGreetingMessage[] = "GreetingMessage";
inline constexpr char kOptionItemName[] = "OptionItemName";
inline constexpr char kRandomMode[] = "RandomMode";
inline constexpr char kWindFilter[] = "WindFilter";
inline constexpr char kAlarmVolume[] = "AlarmVolume";
inline constexpr char kRecordSensitivity[] = "RecordSensitivity";

inline const EntryClass kCommentTable{"CVTSPCommentTableInfo", &IID_IVTSPCommentTableInfo, "VDI_CommentTableInfo",
                                      "VDI_CommentInfo", "NumOfCommentEntry", 0, EditText<kCommentList>,
                                      ShowText<kCommentList>, "\"EDIT\""};
inline const EntryClass kFolderTable{"CVTSPFolderTableInfo", &IID_IVTSPFolderTableInfo, "VDI_FolderTableInfo",
                                     "VDI_FolderTableInfoRecord", "NumOfFolderTemplateEntry", 0,
                                     EditText<kFolderTemplate>, ShowText<kFolderTemplate>, "\"EDIT\""};
inline const EntryClass kAuthorTable{"CVTSPAuthorIDTable", &IID_IVTSPAuthorIDTable, "VDI_AuthorIDTableInfo",
                                     "VDI_AuthorIDInfoRecord", "NumOfAuthorEntry", 0, EditText<kAuthorId>,
                                     ShowText<kAuthorId>, "\"EDIT\""};
inline const EntryClass kWorktypeTable{"CVTSPWorktypeIDTable", &IID_IVTSPWorktypeIDTable, "VDI_WorktypeIDTableInfo",
                                       "VDI_WorktypeIDInfoRecord", "NumOfWorktypeIDEntry", 0, EditText<kWorktypeId>,
                                       ShowText<kWorktypeId>, "\"EDIT\""};
inline const EntryClass kOptionItemTable{"CVTSPOptionItemIDTable", &IID_IVTSPOptionItemIDTable,
                                         "VDI_OptionItemIDTableInfo", "VDI_OptionItemIDInfoRecord",
                                         "NumOfOptionItemEntry", 0, EditText<kOptionItemId>,
                                         ShowText<kOptionItemId>, "\"EDIT\""};
inline const EntryClass kGreetingTable{"CVTSPGreetingMessageTable", &IID_IVTSPGreetingMessageTable,
                                       "VDI_GreetingMessageTableInfo", "VDI_GreetingMessageInfoRecord",
                                       "RegisteredCount", 0, EditText<kGreetingMessage>,
                                       ShowText<kGreetingMessage>, "\"EDIT\""};
inline const EntryClass kOptionNameTable{"CVTSPOptionItemNameTable", &IID_IVTSPOptionItemNameTable,
                                         "VDI_OptionItemNameTableInfo", "VDI_OptionItemNameTableInfoRecord",
                                         "RegisteredCount", 0, EditText<kOptionItemName>,
                                         ShowText<kOptionItemName>, "\"EDIT\""};

// Scenes (numbered from 1), alarm and timer setups: record entries, every slot written;
// the edited payloads are the DR-750's first entry with the edit.
inline const EntryClass kPlaybackScenes{"CVTSPPlaybackSceneSetting", &IID_IVTSPPlaybackSceneSetting,
                                        "VDI_PlaybackSceneSetting", "VDI_PlaybackSceneSettingRecord", nullptr, 1,
                                        EditNumber<kRandomMode, 1>, ShowNumber<kRandomMode, 1>,
                                        "15000000010000000307010100fa0100fafa0000fa",
                                        "150000000000000000000000000000000000000000"};
inline const EntryClass kRecordingScenes{"CVTSPRecordingSceneSetting", &IID_IVTSPRecordingSceneSetting,
                                         "VDI_RecordingSceneSetting", "VDI_RecordingSceneSettingRecord", nullptr, 1,
                                         EditNumber<kWindFilter, 1>, ShowNumber<kWindFilter, 1>,
                                         "0d000000000101010001000001", "0d000000000000000000000000"};
inline const EntryClass kAlarmSetups{
    "CVTSPAlarmPlaybackInfo", &IID_IVTSPAlarmPlaybackInfo, "VDI_AlarmPlaybackInfo", "VDI_AlarmPlaybackInfoRecord",
    nullptr, 0, EditNumber<kAlarmVolume, 20>, ShowNumber<kAlarmVolume, 20>,
    "260000000101fafa1e0814000100000044523735303030310000445353000000000000004000",
    "2600000000000000000000000000000000000000000000000000000000000000000000000000"};
inline const EntryClass kTimerSetups{"CVTSPTimerRecordingInfo", &IID_IVTSPTimerRecordingInfo, "VDI_TimerRecordInfo",
                                     "VDI_TimerRecordInfoRecord", nullptr, 0, EditNumber<kRecordSensitivity, 1>,
                                     ShowNumber<kRecordSensitivity, 1>, "1100000001020f0100091e0a0101030000",
                                     "1100000000000000000000000000000000"};

}  // namespace vtentries
