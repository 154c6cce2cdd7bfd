#pragma once
// What a drag carries, for code that asks a drag for its pasteboard when it has only the data itself.

#include <QMimeData>

#include <memory>

class NDragInfo {
public:
    void SetPasteboard(std::unique_ptr<QMimeData> pasteboard) { iPasteboard = std::move(pasteboard); }
    QMimeData* draggingPasteboard() const { return iPasteboard.get(); }

private:
    std::unique_ptr<QMimeData> iPasteboard;
};
