#pragma once
// A transfer manager for tests and benchmarks that drive a document without the real one: it has no window,
// is never locked, takes every job it is handed and runs none, noting each so that the caller can check what
// arrived. Header only: the benchmarks use it without the test support library.

#include "foundation/files/CFileInfoList.h"
#include "foundation/sheets/MainLinks.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

namespace testenv {

class TakingTransferManager : public NMTMLink {
public:
    struct Job {
        int kind = 0;
        int items = 0; // the list's entries after its header
        QString remotePath, localPath;
        std::chrono::steady_clock::time_point arrived;
    };

    int MainState() const override { return 1; }
    void ShowWindow() override {}
    QWidget* Window() const override { return nullptr; }
    bool IsLocked() const override { return false; }
    void SetLocked(bool) override {}
    bool AddTasks(int kind, CFileInfoList* elements, const CServerInfo*, const QString& remotePath,
                  const QString& localPath, JobEnded = {}) override {
        const int items = elements != nullptr ? elements->GetCount() - 1 : 0;
        jobs.push_back({kind, items, remotePath, localPath, std::chrono::steady_clock::now()});
        return true;
    }
    QWidget* Outline() const override { return outline; }
    bool ValidateMenuItem(const QString& action, int) const override {
        return enabledActions.contains(action);
    }

    std::vector<Job> jobs;
    // Its list of rows and the menu actions it enables while that list has the focus.
    QWidget* outline = nullptr;
    QStringList enabledActions;
};

} // namespace testenv
