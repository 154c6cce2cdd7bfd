#pragma once
// The settings as engine threads read them: plain functions over the shared NPrefs, safe on any thread.
// Without a shared NPrefs each answers the setting's default.

#include "foundation/strings/XString.h"

#include <cstdint>

bool PrefsShowPer();
bool PrefsShowHidden();
bool PrefsShowAlias();
bool PrefsResolveLinks();
bool PrefsDefPerm();
bool PrefsPresDate();
bool PrefsPreCalcSize();
bool PrefsSegmentsInTM();
bool PrefsMakeDefAct();
bool PrefsCacheLimit();
bool PrefsForceAscii();
bool PrefsFollowLinks();
bool PrefsLocalLinks();
bool PrefsCol5();
bool PrefsAutoMacB();
bool PrefsDSStore();
bool PrefsSetTxt();
bool PrefsOptTextFiles();

// Bytes; 64-bit, so every stored unit count is meaningful.
int64_t PrefsMinSegmentSize();
int32_t PrefsConnRetry();
int32_t PrefsConnRetryDelay();
signed char PrefsThSep();
uint32_t PrefsTxtCre();
uint32_t PrefsTxtTyp();
// True when text downloads end their lines with LF ("LineEnd" 2), false for CR.
bool PrefsUnixLineEnds();
// Always false: the listing parsers strip the arrow and the target from a link's name.
bool PrefsKeepLinkTargetInName();
bool PrefsLinkErrors();
bool PrefsTurboMode();
char GetByteUnitChar();

// Copies of texts as UTF-8.
void PrefsAsText(XString* out);
void PrefsDefActionFor(XString* out);
void PrefsAnonPass(XString* out);

// One line to the system log.
void LogCString(const char* text);
