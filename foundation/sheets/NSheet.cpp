/*
 * Holds the panel and answer shared by the small sheets. InitWithNib makes the panel and parents
 * this object to it, so deleting the panel deletes the sheet. AttachPanel routes tagged buttons to
 * ButtonPressed, which ends with the tag. End hands the code to the application, then hides and
 * later deletes the panel.
 */
#include "foundation/sheets/NSheet.h"

#include "foundation/sheets/LocalizeWidgets.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>

void NSheet::InitWithNib() {
    iWindow = new SheetPanel();
    // From here this object is owned by the panel and must not be deleted apart from it.
    setParent(iWindow);
    iDefaultButtonCode = kSheetYes;
}

void NSheet::AttachPanel() {
    LocalizeWidgets(iWindow);
    iWindow->SetButtonHandler([this](QAbstractButton* b) { ButtonPressed(b); });
    iWindow->ConnectTaggedButtons();
    if (auto* cancel = iWindow->findChild<QAbstractButton*>(QStringLiteral("iCancelBt")))
        iWindow->SetCancelButton(cancel);
}

void NSheet::ButtonPressed(QAbstractButton* sender) {
    End(SheetPanel::Tag(sender));
}

void NSheet::End(int code) {
    QPointer<SheetPanel> panel(iWindow);
    NSApplication::endTimedSheet(panel.data(), code);
    // The completion may have closed the window and with it the panel and this object.
    if (panel.isNull())
        return;
    panel->hide();
    // The panel is the timer's context, so the timer is dropped if the panel dies first.
    QTimer::singleShot(kSheetReleaseDelay, panel.data(), [panel] {
        if (!panel.isNull())
            panel->deleteLater();
    });
}

void NSheet::BeginTimedSheet(QWidget* window, SheetDidEnd didEnd) {
    QPointer<NSheet> self(this);
    // The default is read when the time-out fires, not now, so a later SetDefaultButtonCode still
    // counts; a sheet already gone answers kSheetYes.
    NSApplication::beginTimedSheet(iWindow, window, std::move(didEnd),
                                   [self] { return self.isNull() ? kSheetYes : self->DefaultButtonCode(); });
}
