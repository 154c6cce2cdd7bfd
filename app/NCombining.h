#pragma once
// File combining: the targets of segmented downloads whose part files still wait to be joined, kept in the
// second user-defaults file "Kestrow TM" under "Combine Info" (target path -> the four part paths and a
// started flag), and the background worker that joins them one after another. The list, its mutex, the
// running flag and the stop object are the process's own, whatever object is asked.

#include "foundation/sheets/MainLinks.h"

#include <QString>

template <class T> class CProtected;
class FileInfoClass;
class UserDefaults;

class NCombining : public NCombiningLink {
public:
    // The delegate's way to it (NMain::iCombining).
    static NCombining* Link();

    // Starts the worker on a detached thread unless one runs; it joins what the stored list holds.
    void StartCombining() override;
    // The quit's: asks a running worker to stop and waits until it has, writes the list, then lets the stop
    // object and the list in memory go (the next start reads the list from the file again).
    void StopCombining() override;

    // Adds a target with its four part paths (absent parts empty); written by the worker's end or the stop.
    void AddToCombineList(const QByteArray (&parts)[4], const QString& target);
    // true when the file is not waiting to be joined.
    bool CheckCombineList(const FileInfoClass& file);

    // Workers running now (0 or 1).
    static int RunningWorkers();
    // The second defaults file, beside the application's.
    static UserDefaults& TMDefaults();
    static QString TMFilePath();

private:
    static void CombineFile();
    // false when the list held nothing to do.
    static bool JoinStoredTargets(CProtected<bool>* stop);
};
