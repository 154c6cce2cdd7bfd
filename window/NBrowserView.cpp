#include "window/NBrowserView.h"

// The state the tab button shows while its pane transfers.
constexpr int kTransferSelectedState = 99;

void NBrowserView::SetTransferIcon(const QString& name, const QIcon& icon) {
    iInTransfer = !name.isEmpty();
    iIconName = name;
    iIcon = icon;
    iSelectedState = kTransferSelectedState;
}
