#pragma once
// The script commands and the document files that reach the running instance on its event socket. A script
// command is one event of the class kScriptEventClass whose parameters are its arguments, each under the
// keyword below; a failed request answers the line it logged in kScriptKeyMessage, the version command its
// text as the direct object. 'aevt'/'odoc' opens the files of its list as documents: an "Internet Location"
// file, else a segment-resume file.

#include "platform/events/AEConstants.h"

constexpr AEEventClass kScriptEventClass = FourCC("KScr");
constexpr AEEventID kScriptUpload = FourCC("upld");
constexpr AEEventID kScriptDownload = FourCC("down");
constexpr AEEventID kScriptBrowse = FourCC("brws");
constexpr AEEventID kScriptVersion = FourCC("vers");

// The arguments, by keyword: "Elements" (a list of texts), "Folder", "folder", "index", "host", "bookmark".
constexpr AEKeyword kScriptKeyElements = FourCC("Elem");
constexpr AEKeyword kScriptKeyFolder = FourCC("Fold");
constexpr AEKeyword kScriptKeyBrowseFolder = FourCC("fold");
constexpr AEKeyword kScriptKeyIndex = FourCC("indx");
constexpr AEKeyword kScriptKeyHost = FourCC("host");
constexpr AEKeyword kScriptKeyBookmark = FourCC("bkmk");
constexpr AEKeyword kScriptKeyMessage = FourCC("errs");

// Installs the four script commands, the open-documents handler and the delegate's document openers.
void InstallScriptEventHandlers();
