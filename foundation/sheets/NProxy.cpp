/*
 * Edits a proxy setting in which methods 2, 5 and 7 are methods 1, 4 and 6 with a proxy login.
 * SetHost splits a method into a pop-up entry and the check box. MethodChanged keeps the box and
 * the login fields in step. ButtonPressed joins them back into iIMethod along with the three
 * texts.
 */
#include "foundation/sheets/NProxy.h"

#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/strings/StringTable.h"
#include "ui_Proxy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace {

// The base methods in pop-up order; method 3 always sends the proxy's user and password.
constexpr int kBaseMethods[] = {1, 3, 4, 6};
constexpr int kAlwaysLogsIn = 3;

int BaseMethod(int method) {
    return method == 2 || method == 5 || method == 7 ? method - 1 : method;
}

bool TakesLoginVariant(int method) {
    return method == 1 || method == 4 || method == 6;
}

} // namespace

void NProxy::InitWithNib() {
    NSheet::InitWithNib();
    Ui::Proxy ui;
    ui.setupUi(iWindow);
    iHost = ui.iHost;
    iMethod = ui.iMethod;
    iPassword = ui.iPassword;
    iUser = ui.iUser;
    iLogSwitch = ui.iLogSwitch;
    for (int method : kBaseMethods)
        iMethod->addItem(LoadLocalized(QStringLiteral("ProxyMethod%1").arg(method)), method);
    AttachPanel();
    QObject::connect(iMethod, &QComboBox::activated, this, [this] { MethodChanged(iMethod); });
    QObject::connect(iLogSwitch, &QCheckBox::clicked, this, [this] { MethodChanged(iLogSwitch); });
    iSHost.clear();
    iSPass.clear();
    iSUser.clear();
    iPromptSet = true;
}

void NProxy::SetHost(const char* host, const char* user, const char* pass, int method) {
    QString h, u, p;
    int m = method;
    bool fillHost = host != nullptr, fillLogin = pass != nullptr;
    if (host == nullptr || *host == '\0') {
        int32_t stored = 0;
        if (NPrefs::Shared())
            NPrefs::Shared()->GetProxy(&h, &u, &p, &stored);
        // The preferences replace the method passed in and fill every field; with no shared
        // preferences, all fields are empty and the method is 0.
        m = stored;
        fillHost = fillLogin = true;
    } else {
        h = QString::fromUtf8(host);
        u = QString::fromUtf8(user ? user : "");
        p = QString::fromUtf8(pass);
    }
    if (fillHost)
        iHost->setText(h);
    if (fillLogin) {
        iUser->setText(u);
        iPassword->setText(p);
    }
    // The flag is taken before m is reduced: 7 gives login true and m 6.
    const bool login = BaseMethod(m) != m;
    m = BaseMethod(m);
    // Method 0 shows as 1, and a number missing from the pop-up falls back to its first entry.
    const int index = iMethod->findData(m == 0 ? 1 : m);
    iMethod->setCurrentIndex(index < 0 ? 0 : index);
    // The first call ticks the box only for method 3; a variant then ticks it, and the second call
    // enables the fields from the box's final state.
    MethodChanged(iMethod);
    if (login)
        iLogSwitch->setChecked(true);
    MethodChanged(iLogSwitch);
}

void NProxy::MethodChanged(QObject* sender) {
    if (sender == iMethod) {
        const bool on = iMethod->currentData().toInt() == kAlwaysLogsIn;
        iLogSwitch->setChecked(on);
    }
    // The fields keep their text when disabled: ticking the box again brings the login back as it was.
    const bool on = iLogSwitch->isChecked();
    iUser->setEnabled(on);
    iPassword->setEnabled(on);
}

void NProxy::ButtonPressed(QAbstractButton* sender) {
    iSHost = iHost->text();
    iSUser = iUser->text();
    iSPass = iPassword->text();
    iIMethod = iMethod->currentData().toInt();
    // Method 4 with the box ticked saves 5; 3 stays 3, since it already logs in.
    if (iLogSwitch->isChecked() && TakesLoginVariant(iIMethod))
        ++iIMethod;
    NSheet::ButtonPressed(sender);
}
