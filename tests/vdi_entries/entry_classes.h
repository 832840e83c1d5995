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

// The lists with a record per entry: an entry's text or one of its numbers.
inline constexpr char kWorkTypeName[] = "WorkTypeName";
inline constexpr char kFolderName[] = "FolderName";
inline constexpr char kPlayMode[] = "FunctionAtPlayMode";
inline constexpr char kShortPush[] = "ShortPush";
template <const char* Property, uint32_t Value>
HRESULT EditNumber(IDispatch* object, uint32_t entry) {
  return PutIndexedNumber(object, Property, entry, Value);
}
template <const char* Property>
std::string ShowNumber(IDispatch* object, uint32_t entry) {
  return ShowIndexedNumber(object, Property, entry);
}

inline const EntryClass kWorktypeList{"CVTSPWorktypeList", &IID_IVTSPWorktypeList, "VDI_WorkListSetting",
                                      "VDI_WorktypeListEntry", "NumOfWorktypeListEntry", 0, EditText<kWorkTypeName>,
                                      ShowText<kWorkTypeName>, nullptr, "EDIT", 503};
inline const EntryClass kAuthorProfiles{"CVTSPAuthorProfileList", &IID_IVTSPAuthorProfileList,
                                        "VDI_AuthorProfileListSetting", "VDI_AuthorProfileEntry",
                                        "NumOfAuthorProfileListEntry", 0, EditText<kAuthorId>, ShowText<kAuthorId>,
                                        nullptr, "EDIT", 23};
inline const EntryClass kFolderProperties{"CVTSPFolderPropertyList", &IID_IVTSPFolderPropertyList, nullptr,
                                          "VDI_FolderProperty", nullptr, 0, EditText<kFolderName>,
                                          ShowText<kFolderName>, nullptr, "EDIT", 50};
inline const EntryClass kFunctionButtons{"CVTSPFunctionButtonSetting", &IID_IVTSPFunctionButtonSetting,
                                         "VDI_FunctionButtonSetting", "VDI_FunctionButtonEntry", nullptr, 0,
                                         EditNumber<kPlayMode, 12>, ShowNumber<kPlayMode>, nullptr, "12", 9};
inline const EntryClass kCustomizeButtons{"CVTSPCustomizeButtonInfo", &IID_IVTSPCustomizeButtonInfo,
                                          "VDI_CustomButtonInfo", "VDI_CustomButtonInfoRecord", nullptr, 0,
                                          EditNumber<kShortPush, 38>, ShowNumber<kShortPush>, nullptr, "38", 10};

}  // namespace vtentries
