#pragma once
// The preferences window: one window with a toolbar of seven panes over every setting of NPrefs and a few
// plain user defaults. Opening copies the settings into the controls; OK writes them all back in one step
// and tells every main window which kinds of settings changed; Cancel throws the edits away. A few controls
// act at once (the ring tone, the transfer mode, the ftp handler, the tutorial reset, the sharing server's
// switch and restart) and are not undone by Cancel.
//
// The application keeps one controller for the run; its window exists from ShowPanel until shortly after
// it closes. Everything runs on the main thread.

#include "app/NPopover.h"

#include <QColor>
#include <QFont>
#include <QFontDialog>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class NDocument;
class NNewHistoryLog;
class NCommandLink;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolBar;
class QWidget;
namespace Ui {
class Preferences;
}

class NPreferences {
public:
    NPreferences();
    ~NPreferences();
    NPreferences(const NPreferences&) = delete;
    NPreferences& operator=(const NPreferences&) = delete;

    // The application's controller, made on first use.
    static NPreferences* Shared();
    // What the application menu's "Preferences..." item reaches.
    static NCommandLink* Link();
    // The history log told after each OK (the application's one; null: none).
    static void SetHistoryLog(NNewHistoryLog* log);

    // Opens the window on the pane shown last, or brings it to the front.
    void ShowPanel();
    // Shows pane n (a toolbar item's tag); a number without a pane changes nothing.
    void tact(int n);
    // Tag 1: OK, anything else: Cancel.
    void ClosePanel(int tag);
    // 0.5 s after OK: address-book publishing follows "pAB", the history log re-reads its settings.
    static void PreferencesSaved();
    void windowWillClose();
    // The window's frame (in the window system's coordinates of its contents) holding the view: the width
    // and height follow the view, the top edge stays.
    QRect WindowSizeToContainView(QWidget* view) const;
    void ReleaseInterface();

    // ---- Actions of the controls ----
    void ShowTime(QAbstractButton* sender);
    void ShowDateTime(QAbstractButton* sender);
    void MakeDefAction();
    void CacheFolders();
    void SetLinkHidden(QAbstractButton* sender);
    void DoubleRemoteClick();
    void SetAlternate();
    void EnableSD();
    void SetSound(QAbstractButton* sender);
    void SoundAction();
    void RingChosen(const QString& file, int returnCode);
    void DoubleActionSelection(QComboBox* sender);
    void ShReqUser(QAbstractButton* sender);
    void ShAllow(QAbstractButton* sender);
    void RstCtCSrv();
    void StoreCtCParams();
    void SetFont(int tag);
    void changeFont(const QFont& font);
    void changeColor(const QColor& color);
    // Sent by an activating colour well with the controller as its delegate.
    void SetColor(QObject* sender);
    void SetDefault();
    void ShowFonts();
    void SetActiveFont(int n);
    void DisplayFont(int n, const QColor* color);
    QLabel* TextFieldForId(int n) const;
    void SelectEditor(QComboBox* popUp, const QString& path, bool add);
    void GetEditor(QComboBox* popUp);
    void EditorChosen(QComboBox* popUp, const QString& path, int returnCode);
    QString ShowHelper();
    void SetHelper(bool on);
    void SetFolder(int tag);
    void LocalChoosen(const QString& path, int returnCode, QLineEdit* target);
    void ModifyTextExt(QWidget* sender);
    void popoverDidClose();
    void SetTransferType(int tag);
    void ResetTutorial();
    // The alternative sound's chooser and its preview.
    void panelSelectionDidChange(const QString& path);
    void SoundChosen(const QString& path, int returnCode);
    // Checks the number fields as the user types.
    void controlTextDidChange(QLineEdit* field);
    // The upload server's paths: sorted by date, then name.
    void FillFavorities();
    QString SelectedServerURL() const;

    // ---- Observed and set by tests ----
    QMainWindow* Window() const { return iWindow; }
    QToolBar* Toolbar() const { return iToolbar; }
    QFontDialog* FontPanel() const { return iFontPanel; }
    NPopover* Popover() const { return iPopover; }
    int FontSet() const { return iFontSet; }
    // Runs a step after a delay (the saved-preferences step, the release of the window).
    std::function<void(int ms, std::function<void()>)> iSchedule;
    // Opens a file or folder chooser as a sheet and hands its answer to done (path, 1 OK or 2 Cancel);
    // moved, when given, hears of each item the user moves to.
    std::function<void(QWidget* parent, const QString& start, bool folders,
                       std::function<void(const QString&, int)> done, std::function<void(const QString&)> moved)>
        iChooseFile;
    // Plays a file (the preview of the alternative sound); an empty path stops the one playing.
    std::function<void(const QString& path)> iPlay;
    // Tells one document which kinds of settings changed.
    std::function<void(NDocument* document, int refresh)> iRefreshDocument;

private:
    bool LoadInterface();
    void FillControls();
    void SaveControls();
    void InstallView(QWidget* view);
    void ShowCtCPorts();
    void ConnectActions();
    QWidget* PaneView(int n) const;
    QWidget* PaneResponder(int n) const;
    QFontDialog* SharedFontPanel();
    void SelectRingTone(int tag);

    QPointer<QMainWindow> iWindow;
    QToolBar* iToolbar = nullptr;
    QWidget* iContent = nullptr;
    // Keeps the pane views that are not shown (and the popover's view while it is closed).
    QWidget* iHolder = nullptr;
    std::unique_ptr<Ui::Preferences> ui;
    QWidget* iViewsTab[7] = {};
    QWidget* iLastTab = nullptr;
    std::map<int, QFont> iFonts;
    std::map<int, QColor> iColors;
    int iFontSet = 0;
    QString iLastUserEditor;
    QString iLastUserEditor2;
    QString iSndPath;
    uint32_t iSound = 0;
    QWidget* iViewCtrl = nullptr;
    // The boxes of the plain user defaults ("pAB", "showDemo", "historyLog", ...): read on opening, written
    // on OK.
    QList<QCheckBox*> iBoundBoxes;
    QPointer<NPopover> iPopover;
    QPointer<QFontDialog> iFontPanel;
};
