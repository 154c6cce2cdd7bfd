#pragma once
// The application shell's delegate: so far the count of running transfers.

class NMain {
public:
    // YES adds one running transfer, NO takes one away (never below 0).
    void SetTransfer(bool running);
    int RunningTransfers() const { return iTransfers; }
    // The application is the active one of the desktop.
    static bool AmIAtFront();

    // The application's delegate; made on first use.
    static NMain* Shared();

private:
    int iTransfers = 0;
};
