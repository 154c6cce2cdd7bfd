#pragma once
// Messages and questions with a fixed set of buttons, an icon and an optional apply-to-all check box, shown
// as a sheet on a window or application-modal; error texts in a second layout with a scrolling text view.
// A panel object lives until one of its buttons is pressed and then goes away with its panel.

#include "platform/appkit/NSApplication.h"

#include <QIcon>
#include <QObject>
#include <QString>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class SheetPanel;

class NQuestion : public QObject {
public:
    // Shows the message as a sheet on the window; nothing for a null message. The completion gets the
    // pressed button's code. The temporary button titles are reset afterwards.
    static void ShowSheet(const QString& message, unsigned buttons, int icon, QWidget* window,
                          SheetDidEnd didEnd = {});
    // The message is FormatMessageNS of the key and the parameter.
    static void ShowSheetFromRes(const QString& key, const QString& param, unsigned buttons, int icon,
                                 QWidget* window, SheetDidEnd didEnd = {});
    // A question with the apply-to-all check box. The box starts as *check and mirrors into it while the
    // sheet is shown, so the flag must outlive the sheet. Waits (running the event loop) while the window
    // still shows another sheet. The temporary button titles stay.
    static void ShowCheckSheet(const QString& key, unsigned buttons, const char* param, int icon, bool* check,
                               QWidget* window, SheetDidEnd didEnd = {});
    // The error text in the error layout, titled by the key's text.
    static void ShowErrorSheet(const QString& error, const QString& titleKey, QWidget* window);
    // Application-modal; answers the pressed button's code, 2 for a null message.
    static int ShowQuest(const QString& message, unsigned buttons, int icon);

    // Null for a null key; the key itself when the parameter is null; else the key's text with the
    // parameter (UTF-8) in its place holder.
    static QString FormatMessage(const QString& key, const char* param);
    // Null for a null key; else the key's text with the parameter ("(null)" for a null one).
    static QString FormatMessageNS(const QString& key, const QString& param);
    static QString FormatMessageCF(const QString& key, const QString& param) {
        return FormatMessageNS(key, param);
    }

    // Title keys for the next sheet.
    static void SetButtonOKTemp(const QString& okKey);
    // Each key that is not null replaces its slot.
    static void SetButtonsTextTemp(const QString& yesKey, const QString& noKey, const QString& yesAllKey,
                                   const QString& noAllKey);
    static void SetButtonsTextDef();

    // The alert icons: 0 stop, 1 note, 2 caution; any other value none.
    static QIcon ImageIcon(int icon);

    NQuestion() = default;
    void InitWithNib();
    void InitWithErrorNib();
    bool Create(unsigned buttons, int icon, bool check);
    bool CreateWithString(const QString& message, unsigned buttons, int icon, bool check);
    void SetError(const QString& error, const QString& titleKey);
    void ButtonPressed(QAbstractButton* sender);
    void CheckChanged();

    SheetPanel* iWindow = nullptr; // owns this object
    bool iSheet = false;
    QLabel* iMessage = nullptr;
    QPushButton* iNoBt = nullptr;
    QPushButton* iYesBt = nullptr;
    QLabel* iIcon = nullptr;
    QPushButton* iResumeBt = nullptr;
    QPushButton* iYesToAllBt = nullptr;
    QPushButton* iNoToAllBt = nullptr;
    QPushButton* iCancelBt = nullptr;
    QCheckBox* iCheck = nullptr;
    QPlainTextEdit* iErrorMsg = nullptr;
    bool iBrowse = false;
    bool* iCheckPtr = nullptr;

private:
    void AttachPanel();
    // Sizes the message to its text on the panel's screen; a text too long for it scrolls.
    void FitMessage();
    void SetIcon(const QIcon& icon);
    static void Begin(NQuestion* question, QWidget* window, SheetDidEnd didEnd);
};
