// NMain: the quit question, the quit sequence and the restart.
#include "document/NDocument.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/defaults/UserDefaults.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

namespace {
constexpr int kStateIdle = 1;
constexpr int kStateIdleWithErrors = 3;
constexpr int kLaunchNormal = 0;
// The alternate button of the quit question.
constexpr int kAnswerQuit = 0;
constexpr int kAnswerStay = 1;

bool TransfersRun(const NMTMLink* mtm) {
    if (mtm == nullptr)
        return false;
    const int state = mtm->MainState();
    return state != kStateIdle && state != kStateIdleWithErrors;
}
} // namespace

QObject* NMain::Target() {
    if (!iTarget)
        iTarget = std::make_unique<QObject>();
    return iTarget.get();
}

QMessageBox* NMain::QuitQuestion() const {
    return qobject_cast<QMessageBox*>(iQuitQuestion.data());
}

bool NMain::ApplicationShouldTerminateAfterLastWindowClosed() {
    if (iCronActivation != kLaunchNormal)
        return false;
    if (NPrefs::Shared() != nullptr && !NPrefs::Shared()->QuitOnLast())
        return false;
    if (!TransfersRun(iMTM))
        return true;
    iMTM->ShowWindow();
    AskQuitQuestion();
    return false;
}

NMain::TerminateReply NMain::ApplicationShouldTerminate() {
    // Before the launch has ended the windows are not yet the user's: the saved ones stay as they are.
    if (!iReady && !iQuitConfirmed)
        return SaveStoresBeforeQuit() ? TerminateReply::Now : TerminateReply::Cancel;
    if (!iQuitConfirmed && TransfersRun(iMTM)) {
        iMTM->ShowWindow();
        AskQuitQuestion();
        return TerminateReply::Cancel;
    }
    const QList<NDocument*> windows = MainWindowsFrontToBack();
    for (NDocument* document : windows)
        if (!document->WindowShouldClose(nullptr))
            return TerminateReply::Cancel;
    // Before anything goes: a failed save the user does not want to quit on leaves every window as it is.
    if (!SaveStoresBeforeQuit())
        return TerminateReply::Cancel;
    // The front window gets the highest number: restored windows are made back to front, the last made
    // coming out in front.
    int number = static_cast<int>(windows.size());
    for (NDocument* document : windows)
        if (WndController* controller = document->WC(); controller != nullptr)
            controller->SaveWindowSettings(number--);
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.SetObject(QStringLiteral("OpenedWindows"), static_cast<qint64>(windows.size()));
    const bool managerShown = iMTM != nullptr && iMTM->Window() != nullptr && iMTM->Window()->isVisible();
    defaults.SetObject(QStringLiteral("TQOpen"), managerShown);
    defaults.SetObject(QStringLiteral("TQLock"), iMTM != nullptr && iMTM->IsLocked());
    for (NDocument* document : Documents()) {
        document->SetWindowIsClosing();
        document->Free();
    }
    return TerminateReply::Now;
}

void NMain::AskQuitQuestion() {
    if (iQuitQuestion != nullptr)
        return;
    QWidget* parent = iMTM != nullptr ? iMTM->Window() : nullptr;
    auto* question = new QMessageBox(parent);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setIcon(QMessageBox::Warning);
    question->setText(NAppHelp::LocalizedText("TMTrans2"));
    question->setInformativeText(NAppHelp::LocalizedText("TMRealyQuit"));
    QPushButton* stay = question->addButton(NAppHelp::LocalizedText("BtnNo"), QMessageBox::RejectRole);
    QPushButton* quit = question->addButton(NAppHelp::LocalizedText("BtnYes"), QMessageBox::AcceptRole);
    question->setDefaultButton(stay);
    if (parent != nullptr)
        question->setWindowModality(Qt::WindowModal);
    QObject::connect(question, &QMessageBox::buttonClicked, Target(), [this, quit](QAbstractButton* button) {
        WantQuitDialog(button == quit ? kAnswerQuit : kAnswerStay);
    });
    iQuitQuestion = question;
    question->open();
}

void NMain::WantQuitDialog(int returnCode) {
    if (returnCode == kAnswerQuit) {
        // The quit that follows is not questioned again; it keeps every window as the user left it, the
        // transfer list included. The commands wait out the pause.
        iReady = false;
        iQuitConfirmed = true;
        QTimer::singleShot(iQuitDelay, Target(), [this] {
            Terminate();
            iQuitConfirmed = false;
            // The user stayed after all (a store could not be saved): the application carries on.
            if (!iTerminated)
                iReady = true;
        });
    }
    if (iQuitQuestion != nullptr)
        iQuitQuestion->close();
}

bool NMain::SaveStoresBeforeQuit() {
    if (iQuitStores == nullptr)
        return true;
    // The open state first: the save closes the address book's window.
    UserDefaults::Standard().SetObject(QStringLiteral("ABstate"), iQuitStores->AddressBookOpenState());
    return iQuitStores->Save();
}

void NMain::Terminate() {
    if (iTerminated || ApplicationShouldTerminate() != TerminateReply::Now)
        return;
    ApplicationWillTerminate();
}

void NMain::ApplicationWillTerminate() {
    iTerminated = true;
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.Synchronize();
    if (iTarget)
        DelayedPerform::CancelPrevious(iTarget.get());
    StopSharingAtQuit();
    if (iDNSService != nullptr) {
        iDNSService->Stop();
        iDNSService = nullptr;
        iDNSServiceStarted = false;
    }
    for (NDocument* document : Documents())
        if (WndController* controller = document->WC();
            controller != nullptr && controller->Window() != nullptr)
            controller->Window()->close();
    EndRdv();
    if (iCombining != nullptr)
        iCombining->StopCombining();
    if (!iRestartFrom.isEmpty()) {
        // After an upgrade the running program's own tree is gone: the new tree's helper comes first.
        const QString helper = QStringLiteral("/../libexec/kestrow/kestrow-relaunch");
        QString relaunch = QDir::cleanPath(QFileInfo(iRestartFrom).path() + helper);
        if (!QFileInfo(relaunch).isExecutable())
            relaunch = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path() + helper;
        if (QFileInfo(relaunch).isExecutable())
            QProcess::startDetached(relaunch, {iRestartFrom, QString::number(::getpid())});
        else
            QProcess::startDetached(iRestartFrom, {});
        // One restart per request: a later quit of the same delegate starts nothing.
        iRestartFrom.clear();
    }
    defaults.Synchronize();
    QCoreApplication::quit();
}

void NMain::Restart(const QString& path) {
    iRestartFrom = path;
    QTimer::singleShot(iRestartDelay, Target(), [this] { Terminate(); });
}

bool NMain::ShowStatusIcon(int state) {
    if (iSI == nullptr || !UserDefaults::Standard().BoolForKey(QStringLiteral("showSI")))
        return false;
    return iSI->ShowWithState(state);
}

void NMain::HideStatusIcon() {
    if (iSI != nullptr)
        iSI->Hide();
}
