#pragma once
// The progress-bar manager of one connection: it owns the segment record that a multi-segment download of
// that connection uses, ties the record to the connection and to the transfer's progress indicator, and
// draws one bar per segment over the indicator's place while such a download runs.

#include "engine/transfer/FTPSegments.h"
#include "window/LBProgressBar.h"

#include <QPointer>
#include <QProgressBar>

#include <memory>
#include <vector>

class CFtpClient;
class QWidget;

class NFTPProgressbarManager {
public:
    NFTPProgressbarManager();
    ~NFTPProgressbarManager();
    NFTPProgressbarManager(const NFTPProgressbarManager&) = delete;
    NFTPProgressbarManager& operator=(const NFTPProgressbarManager&) = delete;

    // Binds the manager to a client and to the indicator the transfer shows: a new head bar (the old one
    // goes) stands for the indicator with its frame, and the segment record's main client is that client.
    void SetupProgressbarManagerForMTM(CFtpClient* client, QProgressBar* indicator);

    // Every bar, the indicator's too, indeterminate or not; false without a head bar.
    bool SetAllProgressIndicatorState(bool indeterminate);
    // Draws what the segment clients asked for: a new bar for a new segment, a moved bar for a moved one.
    void ModifyProgressbar();
    // A step of bytes of segment 1 to 4 moves its bar; true when the segment just reached 100 %.
    bool UpdateProgress(int segment, double bytes);
    // Takes the segment bars away and puts the indicator back where it stood; false without a head bar
    // holding an indicator.
    bool removeControls();
    // The transfer's pane folded away and back: while segments run, their bars leave the view with it and
    // come back laid out again over the indicator. True when they acted.
    bool BrowserHasCollapsed();
    bool BrowserHasUncollapsed();
    // Lays the segment bars out from the indicator's place: each starts where the one before it ends, and
    // takes its share of the indicator's width. Runs by itself whenever the indicator's place changes.
    void recalcProgressBars();
    // Records a drawn bar at x as segment `slot`'s part (0 to 3); false without a record's head bar.
    bool addControl(LBProgressBar* bar, int16_t x, int slot);
    // A new segment bar over the indicator's row at the frame's x and width, in the indicator's parent;
    // null when that parent has gone.
    LBProgressBar* DuplicateProgress(const QProgressBar* indicator, float x, float width) const;
    // The number of segment bars drawn now.
    int SegmentBarCount() const;

    FTPSegments segments;
    bool iTMMode = false;
    CFtpClient* ftp = nullptr;       // not owned
    QPointer<QProgressBar> progress; // not owned
    QPointer<QWidget> view;          // the indicator's parent, where segment bars go

    // The bar a segment record draws with, while it still exists (its view may have gone first).
    LBProgressBar* Drawn(const DividableProgressbar* record) const;

private:
    class PlaceWatch;
    struct Drawing {
        const DividableProgressbar* record;
        QPointer<LBProgressBar> bar;
        double share; // of the indicator's width, as the engine divided it; 0 when not known
    };

    void DropSegmentBars();
    bool SegmentsShown();
    Drawing* DrawingOf(const DividableProgressbar* record);
    void SetShare(const DividableProgressbar* record, double share);

    std::vector<Drawing> iBars;
    std::unique_ptr<PlaceWatch> iWatch;
};
