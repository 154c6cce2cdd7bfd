/*
 * Runs a recursive mode change on the worker thread. StartSetPermissions resets result, target and
 * the failure list before Start. Run hands the finder the stop callback and, only when collecting,
 * CollectFailedPath for each item that refuses its mode.
 */
#include "localtools/CLocalAttrSetter.h"

#include "foundation/files/FileManager.h"

CLocalAttrSetter::~CLocalAttrSetter() {
    StopAndWaitForRun();
}

bool CLocalAttrSetter::StartSetPermissions(const FSSpec* folder, UInt16 set, UInt16 clear, bool collect) {
    BeginRun();
    result = false;
    target = folder != nullptr ? *folder : FSSpec{};
    items.reset();
    if (collect)
        failedPaths = std::make_unique<QStringList>();
    else
        failedPaths.reset();
    finder.SetModeMasks(set, clear);
    return Start(false);
}

void CLocalAttrSetter::CollectFailedPath(void* setter, const FSRef* item) {
    CString path;
    // Run passes the context as CThread*, so it is cast back through that same type.
    auto* self = static_cast<CLocalAttrSetter*>(static_cast<CThread*>(setter));
    if (self->failedPaths && FSRefToPath(item, &path))
        self->failedPaths->append(CFStringGetQString(path.Get()));
}

void CLocalAttrSetter::Run() {
    FSRef ref;
    finder.callback = LocalStopCallback;
    finder.context = static_cast<CThread*>(this);
    // result is false when the folder cannot be resolved.
    result = FSpMakeFSRef(&target, &ref) == noErr &&
             finder.ApplyModeRecursive(&ref, failedPaths ? CollectFailedPath : nullptr);
    EndRun();
}
