#pragma once
// The history events the engine records while it lives, for tests to compare: it is the history sink from
// construction to destruction.
#include "foundation/history/HistoryEvents.h"

#include <mutex>
#include <string>
#include <vector>

namespace testenv {

struct HistoryEvent {
    int command = 0;
    int status = 0;
    std::string file;
    std::string description;
};

class HistoryRecorder : public IHistorySink {
public:
    HistoryRecorder() { SetHistorySink(this); }
    ~HistoryRecorder() { RemoveHistorySink(this); }
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    bool addHistoryEvent(const QString&, const QString&, const QString& fileName, int command, int status,
                         const QString& description, const QDateTime&, const QDateTime&) override {
        std::lock_guard<std::mutex> lock(iMutex);
        iEvents.push_back({command, status, fileName.toStdString(), description.toStdString()});
        return true;
    }
    std::vector<HistoryEvent> Events() {
        std::lock_guard<std::mutex> lock(iMutex);
        return iEvents;
    }
    // Each event as one text made by the given function.
    template <typename Format> std::vector<std::string> Lines(Format format) {
        std::vector<std::string> lines;
        for (const HistoryEvent& e : Events())
            lines.push_back(format(e));
        return lines;
    }

private:
    std::mutex iMutex;
    std::vector<HistoryEvent> iEvents;
};

} // namespace testenv
