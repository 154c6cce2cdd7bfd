#pragma once
// Changes the permission mode of everything below a folder (not of the folder itself) on a thread of its own:
// each item gets (its mode | set) & clear, so one mode for all is set = clear = that mode.

#include "localtools/CLocalCounter.h"

#include <QStringList>

class CLocalAttrSetter : public CLocalCounter {
public:
    CLocalAttrSetter() = default;
    ~CLocalAttrSetter() override;

    // With collect, the paths of the items that refused their new mode are gathered in failedPaths.
    bool StartSetPermissions(const FSSpec* folder, UInt16 set, UInt16 clear, bool collect);

    bool result = false; // every item took its new mode
    std::unique_ptr<QStringList> failedPaths;

protected:
    void Run() override;

private:
    static void CollectFailedPath(void* setter, const FSRef* item);
};
