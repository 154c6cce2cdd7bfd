// NNewAddrBook: the window side, its layout, showing it in a tab or a window of its own, connecting.
#include "addressbook/NNewAddrBook.h"

#include <QWidget>

void NNewAddrBook::PrepareLayout() {
    if (iView1)
        return;
    iView1 = new QWidget();
    PrepareDetailsView(iView1);
}
