#pragma once
// The pane's local workers, made, named and deleted apart from the engine's headers (the two share answer
// names).

#include <QString>

#include <string>
#include <utility>
#include <vector>

class CFileInfoList;
class CLocalCopier;
class CPortComm;
struct FSSpec;
class CLocalCounter;

struct LocalWorkerDeleter {
    void operator()(CLocalCounter* worker) const;
    void operator()(CLocalCopier* worker) const;
};

CLocalCounter* NewLocalCounter();
CLocalCopier* NewLocalCopier();
void SetCopierPortName(CLocalCopier* copier, const QString& portName);
// What the document asks of a copier without seeing its class (its answer codes clash with the engine's).
// The channel of the copier's current run; none between runs.
const CPortComm* LocalCopierChannel(const CLocalCopier* copier);
QString LocalCopierDestination(const CLocalCopier* copier);
// The question the copier's run is asking now and its button mask; false when it asks none.
bool LocalCopierQuestion(const CLocalCopier* copier, int* type, unsigned* buttons);
bool LocalCopierStopRequested(CLocalCopier* copier);
void RequestLocalCopierStop(CLocalCopier* copier);
// Copies (or moves) the listed items into the folder on the copier's thread; its end arrives as message 4.
// neverReplace: an item whose name is taken there is left out instead of replacing what is there.
bool StartLocalCopierRun(CLocalCopier* copier, const CFileInfoList* list, const FSSpec* destination,
                         bool move, bool neverReplace = false);
// Deletes the listed items for good on the copier's thread; its end arrives as message 4.
bool StartLocalCopierRemove(CLocalCopier* copier, const CFileInfoList* list);
// True when the copier's run that ended removed items; failures receives each item that stayed, with the
// errno value of its failure. Read before EndLocalCopierRun.
bool LocalCopierRemoveRun(const CLocalCopier* copier, std::vector<std::pair<std::string, int>>* failures);
// The end of a run was handled: its channel goes.
void EndLocalCopierRun(CLocalCopier* copier);
