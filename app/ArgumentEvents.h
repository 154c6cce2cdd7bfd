#pragma once
// The program's own arguments as events: an "ftp://" or "sftp://" text asks to open that URL
// ('GURL'/'GURL'), an existing file or folder is opened as a document ('aevt'/'odoc', its absolute path),
// no argument at all asks the running program to come forward ('aevt'/'rapp'). Options ("-...") and the
// values of the display options of the toolkit are not arguments.

#include "platform/events/AEDataModel.h"

#include <QList>
#include <QStringList>

#include <chrono>

// The events of the arguments in their order; `unusable` gets each argument that names nothing.
QList<AppleEvent> ArgumentEvents(int argc, char** argv, bool reopenWhenNone, QStringList* unusable);

// Decides whether this process is the instance. When another instance runs, sends it the arguments'
// events, sets *exitStatus (0 when every event was delivered and handled, else 1 after a message on
// standard error) and answers true. Otherwise queues the arguments' events for
// DispatchQueuedArgumentEvents() and answers false. The instance has `answerLimit` to answer all of them.
bool SendArgumentsToRunningInstance(int argc, char** argv, int* exitStatus,
                                    std::chrono::milliseconds answerLimit = std::chrono::seconds(10));

// The events queued by SendArgumentsToRunningInstance(), handed over once.
QList<AppleEvent> TakeQueuedArgumentEvents();
