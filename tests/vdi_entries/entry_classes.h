// The entry classes of the tables of cases, one row each (lists and scenes add theirs).
#pragma once

#include "entries_fixture.h"

namespace vtentries {

// Gives the tables of cases one constant row per text table, so that a test edits and shows an
// entry of each through the same two function pointers. A property name is a template argument of
// EditText and ShowText, which hand it to the late-bound Invoke. The names are arrays with linkage
// because a string literal cannot be such an argument. Cases refer to the rows by address, so
// these must remain objects of static duration.
inline constexpr char kCommentList[] = "CommentList";
inline constexpr char kFolderTemplate[] = "FolderTemplate";
inline constexpr char kAuthorId[] = "authorId";
inline constexpr char kWorktypeId[] = "worktypeId";
inline constexpr char kOptionItemId[] = "OptionItemID";
inline constexpr char kGreetingMessage[] = "GreetingMessage";
inline constexpr char kOptionItemName[] = "OptionItemName";

// The initialisers follow the field order of EntryClass, and several neighbours are plain strings,
// so two swapped names would still compile. The last value carries its own quotes because the call
// log shows a text payload quoted.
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
// The entry export is the header export plus "Record", as in the folder row. The author, worktype,
// option item and greeting rows drop "Table" as well, so the name cannot be derived from the
// header export by one pattern.
inline const EntryClass kOptionNameTable{"CVTSPOptionItemNameTable", &IID_IVTSPOptionItemNameTable,
                                         "VDI_OptionItemNameTableInfo", "VDI_OptionItemNameTableInfoRecord",
                                         "RegisteredCount", 0, EditText<kOptionItemName>,
                                         ShowText<kOptionItemName>, "\"EDIT\""};

}  // namespace vtentries
