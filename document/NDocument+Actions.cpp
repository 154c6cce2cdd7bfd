// The document's menu and toolbar actions.
#include "document/NDocument.h"
#include "platform/strings/StringTable.h"

void NDocument::GetInfo(QObject*) {
    ShowNotAvailableYet(QStringLiteral("Get Info"));
}

void NDocument::ViewFile(QObject*) {
    ShowNotAvailableYet(QStringLiteral("View"));
}

void NDocument::FindFile(QObject*) {
    ShowNotAvailableYet(QStringLiteral("Find"));
}

void NDocument::BBEdit(QObject*) {
    ShowNotAvailableYet(LoadLocalized(QStringLiteral("ActionEditFile")));
}

void NDocument::QuickConnect(QObject*) {
    ShowNotAvailableYet(QStringLiteral("Quick Connect"));
}

void NDocument::SendMailWithLink(QObject*) {
    ShowNotAvailableYet(QStringLiteral("Send Link"));
}

void NDocument::PerformAction(QObject*) {}
