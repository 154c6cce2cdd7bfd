#pragma once
// The progress-bar manager of one connection: it owns the segment record that a multi-segment download of
// that connection uses, and ties the record to the connection and to the transfer's progress indicator.
// Drawing the segment bars over the indicator is left to the window's bar code; this keeps the record.

#include "engine/transfer/FTPSegments.h"

#include <QPointer>
#include <QProgressBar>

class CFtpClient;
class QWidget;

class NFTPProgressbarManager {
public:
    NFTPProgressbarManager() = default;
    NFTPProgressbarManager(const NFTPProgressbarManager&) = delete;
    NFTPProgressbarManager& operator=(const NFTPProgressbarManager&) = delete;

    // Binds the manager to a client and to the indicator the transfer shows: a new head bar (the old one
    // goes) stands for the indicator with its frame, and the segment record's main client is that client.
    void SetupProgressbarManagerForMTM(CFtpClient* client, QProgressBar* indicator);

    FTPSegments segments;
    bool iTMMode = false;
    CFtpClient* ftp = nullptr;       // not owned
    QPointer<QProgressBar> progress; // not owned
    QPointer<QWidget> view;          // the indicator's parent, where segment bars go
};
