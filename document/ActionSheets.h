#pragma once
// Opening one of the document's sheets for a pane: the record the sheet's end receives is made here and
// handed over exactly once, when the sheet ends, and only while the document is still there.

#include "document/SheetContext.h"
#include "foundation/sheets/NSheet.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"

#include <QPointer>

#include <memory>

class NFileBrowser;
class WndController;

// The pane shown beside this one: the document's opposite, else the other strip's selected tab.
NFileBrowser* BesidePane(NFileBrowser* pane, const WndController* wc);

template <typename Owner>
void BeginPaneSheet(Owner* owner, NSheet* sheet, NFileBrowser* pane, QWidget* window,
                    void (Owner::*end)(int, std::unique_ptr<SheetContext>), bool flag = false) {
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = pane;
    (*context)->sheet = sheet;
    (*context)->flag = flag;
    NSApplication::beginSheet(sheet->Window(), window,
                              [alive = QPointer<Owner>(owner), context, end](int code) {
                                  if (alive && *context)
                                      (alive->*end)(code, std::move(*context));
                              });
}
