#pragma once
// The compare window: two local files side by side, or two local folders as the list of what differs. The
// system's diff does the work; its side-by-side output becomes the rows of a table. One window serves every
// main window: opening it again replaces its two sides. diff runs as a child process read by the event loop,
// so a big comparison never stops the program.

#include "window/NDiffItem.h"

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class NSTextViewWrapper;
class QAbstractButton;
class QComboBox;
class QLineEdit;
class QProcess;
class QPushButton;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;

class NDiff : public QObject {
    Q_OBJECT
public:
    // The kinds of file comparison, by the tag of the kind pop-up's item; any other tag compares plainly.
    static constexpr int kTypeText = 1;
    static constexpr int kTypeBrief = 2;
    static constexpr int kTypePlain = 3;
    // The tags of the two icon buttons: the first chosen item goes left from the left one, right from the
    // right one; a second item goes to the other side.
    static constexpr int kLeftSideTag = 1;
    static constexpr int kRightSideTag = 3;
    // A text comparison reads files below this size through CheckTheFile.
    static constexpr qint64 kCheckedFileLimit = 10737418240LL;
    // The bytes CheckTheFile looks at for a carriage return.
    static constexpr qint64 kCarriageReturnProbe = 16384;

    // Shows the shared window with the two items (an empty path: that side is to be chosen).
    static NDiff* OpenForFileLeft(const QString& left, const QString& right);
    // The window's object while it is open.
    static NDiff* Shared();

    // Compares folders when the file table is hidden, else files.
    void Compare();
    void CompareFiles();
    void CompareFolders();
    // 1 shows the file table and the kind pop-up; any other value the folder text.
    void CompareType(int type);
    // An open panel on the window for the side of the clicked icon button.
    void SelectFile(QAbstractButton* button);
    // The panel's end: the chosen paths (none after a cancel) for the button with the tag.
    void FileChoosen(const QStringList& items, bool accepted, int tag);
    // The path to compare for the file: a copy of its own with every carriage return turned into a line feed
    // when its first bytes hold one, else the path itself. The copy is written before diff starts and goes
    // when the comparison ends.
    QByteArray CheckTheFile(const QByteArray& path);
    // The two fields' paths, each file below kCheckedFileLimit passed through CheckTheFile.
    bool RecognizeFilesAndSetPath1(QByteArray* path1, QByteArray* path2);
    // The desktop's icon of the item, 16 × 16.
    static QIcon ImageWithSize(const QString& path);

    bool IsComparing() const { return iProcess != nullptr || !iPending.empty(); }
    QWidget* Window() const { return iWindow; }
    const std::vector<NDiffItem>& Rows() const { return iNodes->Items(); }
    // The carriage-return copies of the running comparison.
    const std::vector<std::string>& Copies() const { return iCopies; }

    QTableView* iBrowser = nullptr;
    QLineEdit* iLeftName = nullptr;
    QLineEdit* iRightName = nullptr;
    QToolButton* iLeftImage = nullptr;
    QToolButton* iRightImage = nullptr;
    QPushButton* iCompareBtn = nullptr;
    QComboBox* iType = nullptr;
    NSTextViewWrapper* iText = nullptr;
    QString iCompStr;

signals:
    // A comparison ended and its result is shown.
    void Compared();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NDiff();
    ~NDiff() override;

    // Centres the window over the given one (on the screen's middle without one), inside its screen.
    void PlaceOver(const QWidget* over);
    void SetSide(bool left, const QString& path);
    // Enables Compare and titles the window for two files or two folders, else asks for items.
    void CheckSides();
    int SelectedKind() const;
    void Run(const QStringList& arguments, bool folders);
    void ReadOutput(bool toTheEnd);
    void Finished(int exitCode, bool normalExit);
    // Stops a running diff and removes the copies made for it.
    void EndComparison();
    // Writes the next part of the carriage-return copies; the last part starts diff.
    void CopySome();
    QByteArray MessageFromReport(const QByteArray& report) const;
    void WindowWillClose();

    QPointer<QWidget> iWindow;
    NDiffRows* iNodes = nullptr;
    QProcess* iProcess = nullptr;
    bool iFolders = false;
    int iKind = kTypeText;
    QByteArray iArgLeft;
    QByteArray iArgRight;
    QByteArray iLastLine;
    int iRowsRead = 0;
    QByteArray iFolderText;
    std::vector<std::string> iCopies;
    // The copies being written, from the open file to the made one.
    struct PendingCopy {
        int in;
        int out;
        QByteArray original;
        std::string name;
        bool carriageReturnLast = false; // the last block ended on a CR whose LF may open the next
    };
    std::vector<PendingCopy> iPending;
    QStringList iPendingArguments;
    QTimer* iCopyTimer = nullptr;
};
