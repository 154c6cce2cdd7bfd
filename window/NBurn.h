#pragma once
// The burn window: local files and folders collected into a list, their total size against the capacity of
// a CD or a DVD on a bar with the chosen recorder's free space marked, what the recorder holds, the disc's
// name and file systems, and the burn of the list as one data track. One window at a time, kept while it is
// open; it goes when it closes. DiscRecorder erases a rewritable disc.

#include "platform/discrecording/DiscRecording.h"
#include "window/NFileBrowser.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class NCommandLink;
class NProgress;
class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QTimer;
class QToolBar;
class QTreeView;
class QWidget;
class SheetPanel;

class NBurn : public QObject, public NFileBrowserDelegate {
public:
    // The CD scale reads 0 to 900 MiB, the DVD scale 0 to 9 GiB; the list switches to the DVD scale past
    // kCDScaleLimit bytes and back at or below it.
    static constexpr uint64_t kCDScaleLimit = 943718400;
    static constexpr double kCDDivisor = 9437184.0;
    static constexpr double kDVDDivisor = 96636764.16;
    // The bar's critical value (per cent) while no free space is marked.
    static constexpr float kNoMark = 100.1f;
    // Real drives are asked again this often: the library tells of no change.
    static constexpr int kDevicePollMs = 3000;

    // The toolbar's items by tag.
    enum ToolTag {
        kToolBurn = 0,
        kToolAdd,
        kToolDelete,
        kToolDiscInfo,
        kToolGetInfo,
        kToolMediaInfo,
        kToolDevice
    };

    // Shows the window, made on first use; the shared window (none when it could not be made).
    static NBurn* Display();
    static NBurn* Shared();
    // Adds the items (local paths) to an open window's list.
    static void AddFiles(const QStringList& paths);
    // The application menu's Burn command.
    static NCommandLink* Link();

    ~NBurn() override;

    // Adds the items: URLs of local files or paths; false when one was skipped for a bad path.
    bool ItemHasBeenAdded(const QList<QUrl>& items);
    bool ItemHasBeenAdded(const QMimeData* data, NFileBrowser* pane) override;
    // The size counts, polled.
    void SizeCounter();
    void AddSize(int64_t bytes, int files, int folders);

    // The list as a disc layout; none for an empty list or a row whose item is gone.
    std::optional<DRTrack> CreateTrack();
    void Burn();
    void BurnSetupEnded(int returnCode);
    void BurnProgressPanelDidFinish();
    bool CheckFreeSpace(const DRDevice&) const { return true; }
    // Only the recorder chosen in the toolbar is offered for a burn.
    bool SetupPanelDeviceCouldBeTarget(const DRDevice& device) const;

    // Fills a recorder pop-up and selects its first recorder.
    void MediaInfo(QComboBox* popup);
    void ChangeDevice(int index);
    void ChangeRulerSettings(int index);
    void DeviceHasChanged(const DRDevice& device);

    void AddItem();
    void AddFileEnded(int returnCode, const QList<QUrl>& chosen);
    void RemoveItem();
    void DeleteItem() { RemoveItem(); }
    void GetInfo();
    void DiscInfo();
    void SheetEnded(QDialog* sheet, int returnCode);
    void BurnAction(QAbstractButton* sender);
    bool ValidateMenuItem(const QString& selector) const;
    void Show();

    void Tact(int tag);
    bool ValidateToolbarItem(int tag) const;
    static QStringList ToolbarDefaultItemIdentifiers();
    static QStringList ToolbarAllowedItemIdentifiers();

    // What tests and the screenshots read.
    QWidget* Window() const { return iWindow; }
    NFileBrowser* List() const { return iFBrws.get(); }
    NProgress* Bar() const { return iProgress; }
    uint64_t TotalSize() const { return iTotalSize; }
    int Files() const { return iFiles; }
    int Folders() const { return iFolders; }
    bool SmallScale() const { return iProgressSmall; }
    const DRFolder& RootFolder() const { return iRootFolder; }
    const std::vector<DRDevice>& Devices() const { return iDevices; }
    QAction* ToolbarItem(int tag) const;
    SheetPanel* BurnSetupPanel() const { return iBsp; }
    SheetPanel* DiscInfoSheet() const { return iDiscInfo; }
    SheetPanel* MediaInfoSheet() const { return iMediaInfo; }
    bool IsBurning() const { return iJob != nullptr; }
    // The recorders as the pop-ups list them: the drives found, then the image file.
    std::vector<DRDevice> Recorders() const;

    QLabel* iSize = nullptr;
    QLabel* iFilesI = nullptr;
    QLabel* iFoldersI = nullptr;
    QComboBox* iDeviceCombo = nullptr;
    QComboBox* iToolbarDeviceCombo = nullptr;
    QPlainTextEdit* iMediaDetails = nullptr;
    QWidget* iGeneralView = nullptr;
    QWidget* iToolbarComboView = nullptr;
    // The burn setup's fields: the image file's path, test burn and appendable media.
    QLineEdit* iImagePathField = nullptr;
    QCheckBox* iTestBurn = nullptr;
    QCheckBox* iAppendable = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NBurn();
    bool Init();
    void LoadWindow();
    void MakeMediaInfoSheet();
    void MakeDiscInfoSheet();
    void SetupToolbar();
    void UpdateToolbar();
    void WindowWillClose();
    double Divisor() const { return iProgressSmall ? kCDDivisor : kDVDDivisor; }
    DRDevice RecorderAt(const QComboBox* popup, int index) const;
    // The drives' poll: collects a finished scan and starts the next one when due.
    void PollDevices();
    void DevicesScanned(std::vector<DRDevice> found);
    void StartBurn(const DRDevice& device, const DRTrack& track);
    void PollBurn();
    // The path the image-file recorder writes to; its folder gives the free space before one is chosen.
    DRDevice ImageRecorder() const;

    QWidget* iWindow = nullptr; // owned
    SheetPanel* iDiscInfo = nullptr;
    SheetPanel* iMediaInfo = nullptr;
    SheetPanel* iBsp = nullptr;
    NProgress* iProgress = nullptr;
    QTreeView* iBrowser = nullptr;
    QToolBar* iToolbar = nullptr;
    std::vector<QAction*> iToolbarItems;
    std::unique_ptr<NFileBrowser> iFBrws;
    CFileInfoList iEntries; // the entries behind the rows
    uint64_t iTotalSize = 0;
    int iFiles = 0;
    int iFolders = 0;
    bool iProgressSmall = true;
    DRFolder iRootFolder;
    std::optional<DRTrack> iPendingTrack; // the track while its burn is being set up
    std::vector<DRDevice> iDevices;       // the drives the last scan found
    QString iImagePath;                   // the image file chosen last; "" before
    QTimer* iDeviceTimer = nullptr;
    QElapsedTimer iSinceScan;
    std::shared_ptr<DRDeviceScan> iScan;
    std::shared_ptr<DRJobState> iJob;
    QTimer* iJobTimer = nullptr;
    bool iClosing = false;
};

// Erases a rewritable disc: a setup asking for the recorder, then the erase with its progress.
class DiscRecorder : public QObject {
public:
    // On the window as sheets, or application-modal without one.
    static void Erase(QWidget* window);
};
