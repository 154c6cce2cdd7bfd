#pragma once
// Applies one permission mode to everything below a folder (not to the folder itself) on a thread of its own.

#include "localtools/CLocalCounter.h"

#include <QStringList>

class CLocalAttrSetter : public CLocalCounter {
public:
    CLocalAttrSetter() = default;
    ~CLocalAttrSetter() override;

    // With collect, the paths of the items that refused the mode are gathered in failedPaths.
    bool StartSetPermissions(const FSSpec* folder, UInt16 mode, bool collect);

    bool result = false; // every item took the mode
    std::unique_ptr<QStringList> failedPaths;

protected:
    void Run() override;

private:
    static void CollectFailedPath(void* setter, const FSRef* item);
};
