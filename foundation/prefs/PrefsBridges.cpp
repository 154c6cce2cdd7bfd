/*
 * Bridge functions through which engine code reads settings without holding an NPrefs: each asks
 * the shared instance when one exists and otherwise answers a fixed fallback, mostly the table's
 * default. NPrefs getters take its lock, so these may run on any thread. Texts are copied out as
 * UTF-8 into the caller's XString.
 */
#include "foundation/prefs/PrefsBridges.h"

#include "foundation/prefs/NPrefs.h"

#include <syslog.h>

namespace {
// Calls `get` on the shared instance, or answers `fallback` while Shared() is null (before the
// instance is made or after it is destroyed). The caller evaluates `fallback` on every call, even
// when an instance exists.
template <typename T, typename Get> T Read(Get get, T fallback) {
    const NPrefs* prefs = NPrefs::Shared();
    return prefs ? get(*prefs) : fallback;
}

// Any nonzero default number in the table reads as true.
bool TableDefault(EPrefKey key) {
    return kPrefsTable[key].defaultNumber != 0;
}

// A null `out` is left untouched; otherwise it is overwritten with the instance's text as UTF-8,
// or with `fallback`.
void CopyText(XString* out, QString (NPrefs::*get)() const, const char* fallback) {
    if (out == nullptr)
        return;
    const NPrefs* prefs = NPrefs::Shared();
    *out = prefs ? XString((prefs->*get)().toUtf8().constData()) : XString(fallback);
}
} // namespace

bool PrefsShowPer() {
    return Read([](const NPrefs& p) { return p.ShowPer(); }, TableDefault(kPrefShowPer));
}
bool PrefsShowHidden() {
    return Read([](const NPrefs& p) { return p.ShowHidden(); }, TableDefault(kPrefShowHidden));
}
bool PrefsShowAlias() {
    return Read([](const NPrefs& p) { return p.ShowAlias(); }, TableDefault(kPrefShowAlias));
}
bool PrefsResolveLinks() {
    return Read([](const NPrefs& p) { return p.ResolveLinks(); }, TableDefault(kPrefResolveLinks));
}
bool PrefsDefPerm() {
    return Read([](const NPrefs& p) { return p.DefPerm(); }, TableDefault(kPrefDefPerm));
}
bool PrefsPresDate() {
    return Read([](const NPrefs& p) { return p.PresDate(); }, TableDefault(kPrefPresDate));
}
// The getter is static and constant, so no instance is asked.
bool PrefsPreCalcSize() {
    return NPrefs::PreCalcSize();
}
// The NPrefs getter answers a constant false in this build; the fallback matches it, so the answer
// is the same with or without an instance.
bool PrefsSegmentsInTM() {
    return Read([](const NPrefs& p) { return p.SegmentsInTM(); }, false);
}
bool PrefsMakeDefAct() {
    return Read([](const NPrefs& p) { return p.MakeDefAct(); }, false);
}
bool PrefsCacheLimit() {
    return Read([](const NPrefs& p) { return p.CacheLimit(); }, TableDefault(kPrefCacheLimit));
}
bool PrefsForceAscii() {
    return Read([](const NPrefs& p) { return p.ForceAscii(); }, TableDefault(kPrefForceAscii));
}
bool PrefsFollowLinks() {
    return Read([](const NPrefs& p) { return p.FollowLinks(); }, TableDefault(kPrefFollowLinks));
}
bool PrefsLocalLinks() {
    return Read([](const NPrefs& p) { return p.LocalLinks(); }, TableDefault(kPrefLocalLinks));
}
bool PrefsCol5() {
    return Read([](const NPrefs& p) { return p.Col5(); }, TableDefault(kPrefCol5));
}
bool PrefsAutoMacB() {
    return Read([](const NPrefs& p) { return p.AutoMacB(); }, TableDefault(kPrefAutoMacB));
}
bool PrefsDSStore() {
    return Read([](const NPrefs& p) { return p.DSStore(); }, TableDefault(kPrefDSStore));
}
bool PrefsSetTxt() {
    return Read([](const NPrefs& p) { return p.SetTxt(); }, false);
}
bool PrefsOptTextFiles() {
    return Read([](const NPrefs& p) { return p.OptTextFiles(); }, TableDefault(kPrefOptTextFiles));
}

// The fallback turns the table's stored unit count into bytes with the same shift as
// MinSegmentSize; with the 19-bit shift the header names, a stored 2 gives 2 << 19 = 1048576
// bytes.
int64_t PrefsMinSegmentSize() {
    return Read([](const NPrefs& p) { return p.MinSegmentSize(); },
                kPrefsTable[kPrefMinSegmentSize].defaultNumber << kSegmentUnitShift);
}
int32_t PrefsConnRetry() {
    return Read([](const NPrefs& p) { return p.ConnRetry(); }, 1);
}
int32_t PrefsConnRetryDelay() {
    return Read([](const NPrefs& p) { return p.ConnRetryDelay(); }, 0);
}
signed char PrefsThSep() {
    return Read([](const NPrefs& p) { return static_cast<signed char>(p.ThSep()); },
                static_cast<signed char>(' '));
}
uint32_t PrefsTxtCre() {
    return Read([](const NPrefs& p) { return p.TxtCre(); }, kDefaultTextCreator);
}
uint32_t PrefsTxtTyp() {
    return Read([](const NPrefs& p) { return p.TxtTyp(); }, kDefaultTextType);
}
// True only when the line-end setting equals kLineEndLF; without an instance, whether the default
// line end is LF.
bool PrefsUnixLineEnds() {
    return Read([](const NPrefs& p) { return p.LineEnd() == kLineEndLF; }, kLineEndDefault == kLineEndLF);
}
bool PrefsKeepLinkTargetInName() {
    return false;
}
// Without an instance this reads the standard user defaults directly, not the store an instance
// may have been given.
bool PrefsLinkErrors() {
    return Read([](const NPrefs& p) { return p.LinkErrors(); },
                UserDefaults::Standard().BoolForKey(QStringLiteral("linkErrors")));
}
bool PrefsTurboMode() {
    return Read([](const NPrefs& p) { return p.TurboMode(); },
                UserDefaults::Standard().BoolForKey(QStringLiteral("turboMode")));
}
char GetByteUnitChar() {
    return Read([](const NPrefs& p) { return p.ByteUnitChar(); }, 'B');
}

void PrefsAsText(XString* out) {
    CopyText(out, &NPrefs::AsText, kDefaultAsText);
}
void PrefsDefActionFor(XString* out) {
    CopyText(out, &NPrefs::DefActionFor, kPrefsTable[kPrefDefActionFor].defaultText);
}
void PrefsAnonPass(XString* out) {
    CopyText(out, &NPrefs::AnonPass, kDefaultAnonPass);
}

// The "%s" format keeps the text from being read as a format string; null logs an empty message at
// notice level.
void LogCString(const char* text) {
    syslog(LOG_NOTICE, "%s", text ? text : "");
}
