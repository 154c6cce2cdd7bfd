#pragma once
// The program's preview panel: one tool window that shows one file at a time of the list its data source
// gives (a picture, a PDF's first page, the start of a text file, or the file's icon with its name, size and
// kind). The arrow keys step through the list; Escape or Space close the panel. The active main window's
// controller controls the panel: it is handed the panel when that window becomes active and gives it back
// when another does or when it goes. The panel is a tool window of the window that controls it, which the
// window system keeps above that window: a click in the window's list leaves it in sight.

#include "window/NTextViewer.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class NQLPreview;
class NSTextViewWrapper;
class QLabel;
class QStackedWidget;
class WndController;

class NPreviewPanel : public QWidget {
    Q_OBJECT
public:
    // What the panel shows of the current item.
    enum EPage : int { kPageNone, kPagePicture, kPagePdf, kPageText, kPageGeneral };

    // The panel, made on the first call; it lives until the program ends.
    static NPreviewPanel* SharedPreviewPanel();
    static bool SharedPreviewPanelExists();
    // The main window that became active (nullptr: none is left): its controller takes the panel's control
    // when the panel exists, or when it is made.
    static void KeyWindowChanged(WndController* controller);
    // A controller going away gives the control back first, and the panel leaves its window.
    static void ControllerGone(WndController* controller);

    NQLPreview* DataSource() const { return iDataSource; }
    // Takes effect with the next ReloadData.
    void SetDataSource(NQLPreview* source);
    WndController* Controller() const;
    // Reads the list again; the current item stays when it is still there, else the first is shown.
    void ReloadData();
    // Shown the first time over the middle of the controlling window, later where it was left.
    void MakeKeyAndOrderFront();
    int CurrentPreviewItemIndex() const { return iIndex; }
    void SetCurrentPreviewItemIndex(int index);

    EPage CurrentPage() const { return iPage; }
    QString CurrentPath() const { return iPath; }
    QString CurrentTitle() const;
    // The picture or page the panel draws, at the size it was read (empty for the other pages).
    QImage CurrentImage() const { return iImage; }
    QString CurrentText() const;
    // The texts of the general page: name, size, kind.
    QStringList GeneralTexts() const;
    // A PDF's first page drawn on white, at its size in points or scaled to fit a square of box pixels;
    // a null image when it cannot be read.
    static QImage PdfFirstPage(const QString& path, int box = 0);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    NPreviewPanel();
    ~NPreviewPanel() override;
    void UpdateController();
    // Becomes a tool window of the window (none: a window of its own), shown as it was.
    void StandOver(QWidget* window);
    void ShowCurrent();
    void ShowPicture(const QString& path);
    bool ShowPdf(const QString& path);
    void ShowText(const QString& path);
    void ShowRtf(const QString& path);
    void ShowGeneral(const QString& path);
    void Step(int by);

    QPointer<WndController> iController;
    bool iPlaced = false;
    NQLPreview* iDataSource = nullptr;
    int iIndex = 0;
    EPage iPage = kPageNone;
    QString iPath;
    QImage iImage;
    QLabel* iTitle = nullptr;
    QStackedWidget* iPages = nullptr;
    QWidget* iImageView = nullptr;
    NSTextViewWrapper* iText = nullptr;
    QLabel* iIcon = nullptr;
    QLabel* iName = nullptr;
    QLabel* iSize = nullptr;
    QLabel* iKind = nullptr;
    // Reads text files as the text viewer does, into the panel's own view; it never opens a window.
    NTextViewer iTextReader;
};
