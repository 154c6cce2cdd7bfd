#pragma once
// Sheets on Qt: a sheet is a window-modal dialog attached to one document window, begun with open() and
// ended with a return code that goes to the caller's completion function. A window has at most one sheet
// at a time. Timed sheets (the Kest category) answer themselves when nobody does.

#include <QPointer>
#include <chrono>
#include <cstddef>
#include <functional>

class QDialog;
class QMenuBar;
class QWidget;
class NTimeoutSheet;

// Receives the return code (the tag of the pressed button) once the sheet has ended.
using SheetDidEnd = std::function<void(int returnCode)>;

class NSApplication {
public:
    // Attaches the sheet to the window and shows it. A window that already shows a sheet gets this one
    // as soon as that one ends, so no request is ever lost.
    static void beginSheet(QDialog* sheet, QWidget* window, SheetDidEnd didEnd);
    // Ends an attached sheet with the code; nothing for a dialog that is not an attached sheet.
    static void endSheet(QDialog* sheet, int returnCode);
    // The sheet the window shows now, or nullptr.
    static QDialog* attachedSheet(const QWidget* window);
    // Spins the event loop until the window's current sheet has ended (at once when it has none).
    static void runModalForSheet(const QWidget* window);
    // Application-modal run of a panel; answers the code the panel ended with.
    static int runModalForWindow(QDialog* panel);
    // Shows a minimised window again and brings it forward; best effort, window managers may refuse.
    static void BringToFront(QWidget* window);

    // The application's main menu: the menu bar of its main window, set by that window.
    static void setMainMenu(QMenuBar* menu);
    static QMenuBar* mainMenu();

    // Timed sheets (NSApplication+Kest.cpp). defaultCode gives the sheet's own time-out default (1 when
    // empty); it is asked when the time-out fires, so the sheet may change it while it is shown.
    static void beginTimedSheet(QDialog* sheet, QWidget* window, SheetDidEnd didEnd,
                                std::function<int()> defaultCode = {});
    static void DelayBeginTimedSheet(NTimeoutSheet* record);
    static void CloseSheet(NTimeoutSheet* record);
    static void endTimedSheet(QDialog* sheet, int returnCode);
    static void StopTimedSheetForWindow(const QWidget* window);

    // The answer a timed sheet gives by itself: an enabled resume button wins, then the apply-to-all check
    // box turns a default of 1 into 4 (ticked) or a default of 4 into 1 (not ticked).
    static int TimeoutAnswer(const QDialog* sheet, int defaultCode);

    // Tests shorten the waits; the defaults are the product's.
    static void SetTimedSheetIntervals(std::chrono::milliseconds closeAfter,
                                       std::chrono::milliseconds retryEvery);
    static std::size_t PendingTimedSheets();
};
