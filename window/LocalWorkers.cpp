/*
 * Creates, names and queries the pane's local counter and copier through free functions, so
 * callers need only forward declarations of those classes. Every function that takes a copier
 * treats a null one as having nothing to report, answering false, null or an empty string. A run
 * starts with StartLocalCopierRun or StartLocalCopierRemove. A removal's failures must be read
 * with LocalCopierRemoveRun before EndLocalCopierRun hands the copier to DeleteLocalCopier.
 */
#include "window/LocalWorkers.h"

#include "localtools/CLocalCopier.h"
#include "localtools/CLocalCounter.h"
#include "platform/cf/CFString.h"

void LocalWorkerDeleter::operator()(CLocalCounter* worker) const {
    delete worker;
}

void LocalWorkerDeleter::operator()(CLocalCopier* worker) const {
    delete worker;
}

CLocalCounter* NewLocalCounter() {
    return new CLocalCounter();
}

CLocalCopier* NewLocalCopier() {
    return new CLocalCopier();
}

void SetCopierPortName(CLocalCopier* copier, const QString& portName) {
    if (copier == nullptr)
        return;
    // The name is made under CoreFoundation's create rule, so this function owns it and releases
    // it once SetPortName has been given it.
    CFStringRef name = CFStringCreateWithQString(portName);
    copier->SetPortName(name);
    CFRelease(name);
}

const CPortComm* LocalCopierChannel(const CLocalCopier* copier) {
    return copier ? copier->copyObject.get() : nullptr;
}

bool LocalCopierQuestion(const CLocalCopier* copier, int* type, unsigned* buttons) {
    // A question type of 0 means no question is pending; on false, type and buttons are left
    // unwritten.
    if (copier == nullptr || !copier->copyObject || copier->copyObject->questionType.load() == 0)
        return false;
    *type = copier->copyObject->questionType.load();
    *buttons = static_cast<unsigned>(copier->copyObject->buttonMask.load());
    return true;
}

QString LocalCopierDestination(const CLocalCopier* copier) {
    return copier ? QString::fromStdString(copier->Destination().path) : QString();
}

bool LocalCopierStopRequested(CLocalCopier* copier) {
    return copier != nullptr && copier->IsStopRequested();
}

void RequestLocalCopierStop(CLocalCopier* copier) {
    if (copier != nullptr)
        copier->RequestStop();
}

void EndLocalCopierRun(CLocalCopier* copier) {
    DeleteLocalCopier(copier);
}

bool StartLocalCopierRun(CLocalCopier* copier, const CFileInfoList* list, const FSSpec* destination,
                         bool move, bool neverReplace) {
    return copier != nullptr && copier->StartCopy(list, destination, move, neverReplace);
}

bool StartLocalCopierRemove(CLocalCopier* copier, const CFileInfoList* list) {
    return copier != nullptr && copier->StartRemove(list);
}

bool LocalCopierRemoveRun(const CLocalCopier* copier, std::vector<std::pair<std::string, int>>* failures) {
    if (copier == nullptr || !copier->Removing())
        return false;
    // The failure list is optional and is copied only while the run's channel still exists.
    if (failures != nullptr && copier->copyObject)
        *failures = copier->copyObject->removeFailures;
    return true;
}
