#pragma once
// Base of the small sheets that have their own layout. The caller creates one, shows its Window() as a
// sheet (timed or not) and reads the answer in the completion; the object goes away shortly after its
// sheet ended, with its panel. A sheet that is never shown is deleted through its Window().

#include "platform/appkit/NSApplication.h"

#include <QObject>

class QAbstractButton;
class SheetPanel;

class NSheet : public QObject {
public:
    NSheet() = default;

    // Makes the panel; the subclass then lays it out. The time-out default starts at 1.
    void InitWithNib();
    // Ends the sheet with the button's tag, hides it and lets it go after a short delay.
    virtual void ButtonPressed(QAbstractButton* sender);

    SheetPanel* Window() const { return iWindow; }
    void SetDefaultButtonCode(int code) { iDefaultButtonCode = code; }
    int DefaultButtonCode() const { return iDefaultButtonCode; }

    // Shows the sheet on the window as a timed sheet whose time-out answers DefaultButtonCode().
    void BeginTimedSheet(QWidget* window, SheetDidEnd didEnd);

protected:
    // Wires the panel's tagged buttons to ButtonPressed and localises its texts; call after setupUi.
    void AttachPanel();
    void End(int code);

    SheetPanel* iWindow = nullptr; // owns this object
    int iDefaultButtonCode = 1;
};
