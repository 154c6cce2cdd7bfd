#pragma once
// The proxy of a connection: host, user, password and method. Methods 2, 5 and 7 are 1, 4 and 6 with a
// login to the proxy; the pop-up lists the base methods and the check box adds the login.

#include "foundation/sheets/NSheet.h"
#include "foundation/strings/XString.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;

class NProxy : public NSheet {
public:
    void InitWithNib();
    // An empty or null host takes all four values from the preferences. The user and password fields are
    // filled only when a password is given (or comes from the preferences).
    void SetHost(const char* host, const char* user, const char* pass, int method);
    // Fills the sheet from a server record's proxy ("host@user:password", or the host alone) and firewall
    // type. A template so that the sheets need nothing of the record's library.
    template <typename Record>
    void SetRecord(const Record& record) {
        XString host, user, password;
        if (record.GetProxyParts(&host, &user, &password))
            SetHost(host.Text(), user.Text(), password.Text(), record.fire & 0xFF);
        else
            SetHost(record.proxy.Text() ? record.proxy.Text() : "", "", nullptr, record.fire & 0xFF);
    }
    // sender: the pop-up or the check box.
    void MethodChanged(QObject* sender);
    void ButtonPressed(QAbstractButton* sender) override;

    QLineEdit* iHost = nullptr;
    QComboBox* iMethod = nullptr; // item data: the method number
    QLineEdit* iPassword = nullptr;
    QLineEdit* iUser = nullptr;
    QCheckBox* iLogSwitch = nullptr;
    QString iSHost, iSPass, iSUser;
    int iIMethod = 0;
    bool iPromptSet = true;
};
