#pragma once
// The view of one tab: so far only what the document drives on it, the pane's progress value (-1 means
// indeterminate) and its transfer icon. Drawing comes with the tab strips.

#include <QIcon>
#include <QString>

class NBrowserView {
public:
    // Kept as given; the button is redrawn only when the value grew or became indeterminate.
    void SetProgressValue(int value) { iProgress = value; }
    int ProgressValue() const { return iProgress; }

    // A named image marks a transfer in progress; an empty name ends it.
    void SetTransferIcon(const QString& name, const QIcon& icon);
    const QString& TransferIconName() const { return iIconName; }
    bool InTransfer() const { return iInTransfer; }
    int SelectedState() const { return iSelectedState; }

private:
    int iProgress = -1;
    bool iInTransfer = false;
    QString iIconName;
    QIcon iIcon;
    int iSelectedState = 0;
};
