// NNewAddrBook: the server editor, the details view over the lists, adding, duplicating and removing.
#include "addressbook/NNewAddrBook.h"

#include <QWidget>

void NNewAddrBook::PrepareDetailsView(QWidget* parent) {
    if (iView2)
        return;
    iView2 = new QWidget(parent);
    iDetailsView = new QWidget(iView2);
    iView2->hide();
}

void NNewAddrBook::AnimateDown(bool down) { iDetails = down; }
void NNewAddrBook::AcceptChanges() {}
void NNewAddrBook::EditServer(int) {}
void NNewAddrBook::NewServer() {}
void NNewAddrBook::NewGroup() {}
void NNewAddrBook::DuplicateServer() {}
QString NNewAddrBook::NextUniqueNameFrom(const QString& name) const { return name; }
void NNewAddrBook::ConfirmRemoveFrom(ABList) {}
void NNewAddrBook::AddPath() {}
