#include "window/NDiff.h"

#include "foundation/sheets/LocalizeWidgets.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/ScreenPlacement.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/StringTable.h"
#include "window/NTextViewer.h"

#include "ui_FileDiff.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

NDiff* gDiff = nullptr;

// The lines read from diff: a file comparison's rows are short, a folder's lines name two paths.
constexpr qint64 kFileLineBuffer = 1024;
constexpr qint64 kFolderLineBuffer = 2024;
// The carriage-return copy is written in blocks of this size, so many to a turn of the event loop.
constexpr size_t kCopyBlock = 65536;
constexpr size_t kCopyPerTurn = 16 * kCopyBlock;
// The folder comparison's text, in the pixels a 14-point Mac font covers.
constexpr int kFolderTextPixels = 14;
// The side buttons' images, an item's icon and the image that asks for one alike.
constexpr int kSideImageSize = 16;

QString Localized(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

bool WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(fd, bytes, length);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

// An open panel that chooses files and folders alike: the chosen button takes a selected folder instead of
// entering it, which a double click still does.
class FilesAndFoldersPanel : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    QStringList Chosen() const { return iChosen; }

    void accept() override {
        const QStringList items = selectedFiles();
        if (items.isEmpty())
            return;
        for (const QString& item : items)
            if (!QFileInfo::exists(item)) {
                // The panel's own answer to a name that is not there.
                QFileDialog::accept();
                return;
            }
        iChosen = items;
        QDialog::accept();
    }

private:
    QStringList iChosen;
};

} // namespace

NDiff* NDiff::Shared() {
    return gDiff;
}

NDiff::NDiff() {
    iNodes = new NDiffRows(this);
    iCopyTimer = new QTimer(this);
    iCopyTimer->setInterval(0);
    QObject::connect(iCopyTimer, &QTimer::timeout, this, [this] { CopySome(); });
    auto* window = new QWidget(nullptr, Qt::Window);
    Ui::FileDiff ui;
    ui.setupUi(window);
    if (ui.iBrowser == nullptr) {
        qWarning("Failed to load FileDiff.nib");
        sound::NSBeep();
        delete window;
        return;
    }
    LocalizeWidgets(window);
    iWindow = window;
    iBrowser = ui.iBrowser;
    iLeftName = ui.iLeftName;
    iRightName = ui.iRightName;
    iLeftImage = ui.iLeftImage;
    iRightImage = ui.iRightImage;
    iCompareBtn = ui.iCompareBtn;
    iType = ui.iType;
    iText = ui.iText;

    iType->addItem(Localized("DiffKindText"), kTypeText);
    iType->addItem(Localized("DiffKindBrief"), kTypeBrief);
    iType->addItem(Localized("DiffKindPlain"), kTypePlain);

    // diff pads its columns with blanks: only a fixed-pitch font keeps them under each other.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    iBrowser->setFont(fixed);
    iBrowser->setModel(iNodes);
    iBrowser->horizontalHeader()->hide();
    QHeaderView* rows = iBrowser->verticalHeader();
    rows->hide();
    // Rows of one height are laid out without measuring each, however many a comparison gives.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(QFontMetrics(fixed).height() + 4);
    QHeaderView* columns = iBrowser->horizontalHeader();
    columns->setSectionResizeMode(0, QHeaderView::Stretch);
    columns->setSectionResizeMode(1, QHeaderView::Fixed);
    columns->resizeSection(1, 24);
    columns->setSectionResizeMode(2, QHeaderView::Stretch);

    for (QToolButton* side : {iLeftImage, iRightImage})
        QObject::connect(side, &QToolButton::clicked, this, [this, side] { SelectFile(side); });
    QObject::connect(iCompareBtn, &QPushButton::clicked, this, [this] { Compare(); });
    // Rows of another kind are no answer to the one now chosen.
    QObject::connect(iType, &QComboBox::currentIndexChanged, this, [this] {
        if (IsComparing() || iNodes->rowCount() == 0)
            return;
        iNodes->Replace({});
        CheckSides();
    });
    window->installEventFilter(this);
}

NDiff::~NDiff() {
    EndComparison();
    if (iWindow != nullptr) {
        iWindow->removeEventFilter(this);
        delete iWindow.data();
    }
    if (gDiff == this)
        gDiff = nullptr;
}

NDiff* NDiff::OpenForFileLeft(const QString& left, const QString& right) {
    if (gDiff == nullptr)
        gDiff = new NDiff;
    NDiff* diff = gDiff;
    if (diff->iWindow == nullptr)
        return diff;
    // Opened over the main window whose command opened it; left where the user put it while it stays open.
    if (!diff->iWindow->isVisible())
        diff->PlaceOver(QApplication::activeWindow());
    diff->iWindow->show();
    diff->iWindow->raise();
    diff->iWindow->activateWindow();
    diff->iCompStr = diff->iWindow->windowTitle();
    // The rows belong to the sides they were made from.
    diff->EndComparison();
    diff->iNodes->Replace({});
    diff->iText->clear();
    diff->SetSide(true, left);
    diff->SetSide(false, right);
    diff->iCompareBtn->setEnabled(false);
    diff->CheckSides();
    return diff;
}

QIcon NDiff::ImageWithSize(const QString& path) {
    return QIcon(NSWorkspace::iconForFile(path).pixmap(kSideImageSize, kSideImageSize));
}

void NDiff::PlaceOver(const QWidget* over) {
    QWidget* window = iWindow;
    if (over == nullptr || over == window || !over->isVisible()) {
        placement::PlaceNewWindow(window, 0);
        return;
    }
    QRect content(QPoint(), window->size());
    content.moveCenter(over->geometry().center());
    window->setGeometry(placement::InsideArea(content, placement::AvailableAreaFor(over),
                                              placement::kAssumedFrame, window->minimumSize()));
}

void NDiff::SetSide(bool left, const QString& path) {
    QLineEdit* name = left ? iLeftName : iRightName;
    QToolButton* image = left ? iLeftImage : iRightImage;
    name->setText(path);
    const bool none = path.isEmpty();
    const QIcon browse(
        NamedImages::ImageNamed(QStringLiteral("diff_brws")).pixmap(kSideImageSize, kSideImageSize));
    NamedImages::SetButtonImage(image, none ? QStringLiteral("diff_brws") : QString(),
                                none ? browse : ImageWithSize(path));
}

void NDiff::CheckSides() {
    const QString left = iLeftName->text();
    const QString right = iRightName->text();
    const QFileInfo first(left);
    const QFileInfo second(right);
    if (!left.isEmpty() && !right.isEmpty() && first.exists() && second.exists() &&
        first.isDir() == second.isDir()) {
        iCompareBtn->setEnabled(true);
        iWindow->setWindowTitle(Localized(first.isDir() ? "FolderComp" : "FileComp"));
        CompareType(first.isDir() ? kTypeBrief : kTypeText);
    }
    if (!iCompareBtn->isEnabled())
        iWindow->setWindowTitle(Localized("SelItm"));
}

void NDiff::CompareType(int type) {
    const bool files = type == kTypeText;
    iBrowser->setVisible(files);
    iType->setVisible(files);
    iText->setVisible(!files);
}

void NDiff::SelectFile(QAbstractButton* button) {
    if (iWindow == nullptr || button == nullptr)
        return;
    auto* panel = new FilesAndFoldersPanel(iWindow);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setLabelText(QFileDialog::Accept, Localized("BtnOK"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    const int tag = ObjectTag(button);
    // Opens beside what the side shows, where the other item most likely is.
    const QString shown = (tag == kLeftSideTag || tag == kLeftSideTag + 10 ? iLeftName : iRightName)->text();
    if (!shown.isEmpty())
        panel->setDirectory(QFileInfo(shown).absolutePath());
    QObject::connect(panel, &QDialog::finished, this, [this, panel, tag](int result) {
        FileChoosen(panel->Chosen(), result == QDialog::Accepted, tag);
    });
    panel->open();
}

void NDiff::FileChoosen(const QStringList& items, bool accepted, int tag) {
    if (!accepted || items.isEmpty())
        return;
    SetSide(tag == kLeftSideTag || tag == kLeftSideTag + 10, items.at(0));
    if (items.size() == 2)
        SetSide(tag == kRightSideTag || tag == kRightSideTag + 10, items.at(1));
    EndComparison();
    iNodes->Replace({});
    iText->clear();
    iCompareBtn->setEnabled(false);
    CheckSides();
}

int NDiff::SelectedKind() const {
    return iType->currentData().toInt();
}

void NDiff::Compare() {
    if (iBrowser == nullptr)
        return;
    if (iBrowser->isHidden())
        CompareFolders();
    else
        CompareFiles();
}

void NDiff::CompareFiles() {
    if (iWindow == nullptr)
        return;
    EndComparison();
    iKind = SelectedKind();
    QByteArray left = QFile::encodeName(iLeftName->text());
    QByteArray right = QFile::encodeName(iRightName->text());
    QStringList arguments{QStringLiteral("-y"), QStringLiteral("-W200"), QStringLiteral("-t"),
                          QStringLiteral("-s")};
    if (iKind == kTypeText) {
        arguments << QStringLiteral("-a");
        RecognizeFilesAndSetPath1(&left, &right);
    } else if (iKind == kTypeBrief) {
        arguments << QStringLiteral("-q");
    }
    iArgLeft = left;
    iArgRight = right;
    arguments << QStringLiteral("--") << QFile::decodeName(left) << QFile::decodeName(right);
    iNodes->Replace({});
    if (iPending.empty()) {
        Run(arguments, false);
        return;
    }
    iPendingArguments = arguments;
    iCopyTimer->start();
}

void NDiff::CompareFolders() {
    if (iWindow == nullptr)
        return;
    EndComparison();
    iArgLeft = QFile::encodeName(iLeftName->text());
    iArgRight = QFile::encodeName(iRightName->text());
    iText->clear();
    Run({QStringLiteral("-rq"), QStringLiteral("--"), iLeftName->text(), iRightName->text()}, true);
}

bool NDiff::RecognizeFilesAndSetPath1(QByteArray* path1, QByteArray* path2) {
    for (QByteArray* path : {path1, path2})
        *path = CheckTheFile(*path);
    return true;
}

QByteArray NDiff::CheckTheFile(const QByteArray& path) {
    // Opened without waiting, so a named pipe cannot hold the program until some writer comes; only a
    // regular file below the limit is copied (a link is followed), never a device that has no end.
    const int in = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return path;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= kCheckedFileLimit ||
        ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(in);
        return path;
    }
    char probe[kCarriageReturnProbe];
    ssize_t got = 0;
    do
        got = ::read(in, probe, sizeof probe);
    while (got < 0 && errno == EINTR);
    if (got <= 0 || std::memchr(probe, '\r', static_cast<size_t>(got)) == nullptr) {
        ::close(in);
        return path;
    }
    // A copy of our own in the private folder, so no other user can read or replace it before diff does.
    const std::string folder = UserTemporaryFolder();
    std::string name = folder + "/compare.XXXXXX";
    const int out = folder.empty() ? -1 : ::mkstemp(name.data());
    if (out < 0) {
        ::close(in);
        return path;
    }
    if (::lseek(in, 0, SEEK_SET) != 0) {
        ::close(in);
        ::close(out);
        ::unlink(name.c_str());
        return path;
    }
    // Written a part at a time by the event loop (CopySome), so a big file does not stop the program.
    iPending.push_back({in, out, path, name});
    iCopies.push_back(name);
    return QByteArray::fromStdString(name);
}

void NDiff::CopySome() {
    if (iPending.empty()) {
        iCopyTimer->stop();
        return;
    }
    PendingCopy& copy = iPending.front();
    std::vector<char> block(kCopyBlock);
    size_t moved = 0;
    bool done = false;
    bool failed = false;
    while (!done && !failed && moved < kCopyPerTurn) {
        const ssize_t read = ::read(copy.in, block.data(), block.size());
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            done = read == 0;
            failed = read < 0;
            break;
        }
        // A lone CR ends a line as LF does; the CR of a CR LF pair is dropped, or every line would be
        // followed by an empty one. A CR ending the block waits for the next block's first byte.
        std::string lines;
        lines.reserve(static_cast<size_t>(read) + 1);
        for (ssize_t i = 0; i < read; ++i) {
            const char c = block[static_cast<size_t>(i)];
            if (copy.carriageReturnLast && c != '\n')
                lines.push_back('\n');
            copy.carriageReturnLast = c == '\r';
            if (c != '\r')
                lines.push_back(c);
        }
        failed = !WriteAll(copy.out, lines.data(), lines.size());
        moved += static_cast<size_t>(read);
    }
    if (done && copy.carriageReturnLast)
        failed = !WriteAll(copy.out, "\n", 1);
    if (done || failed) {
        ::close(copy.in);
        if (::close(copy.out) != 0)
            failed = true;
        if (failed) {
            // diff reads the file itself then, as it would a file without carriage returns.
            ::unlink(copy.name.c_str());
            const QString name = QFile::decodeName(QByteArray::fromStdString(copy.name));
            for (QString& argument : iPendingArguments)
                if (argument == name)
                    argument = QFile::decodeName(copy.original);
            for (QByteArray* argument : {&iArgLeft, &iArgRight})
                if (*argument == QByteArray::fromStdString(copy.name))
                    *argument = copy.original;
            iCopies.erase(std::remove(iCopies.begin(), iCopies.end(), copy.name), iCopies.end());
        }
        iPending.erase(iPending.begin());
    }
    if (iPending.empty()) {
        iCopyTimer->stop();
        const QStringList arguments = std::move(iPendingArguments);
        iPendingArguments.clear();
        Run(arguments, false);
    }
}

void NDiff::Run(const QStringList& arguments, bool folders) {
    iFolders = folders;
    iLastLine.clear();
    iRowsRead = 0;
    iFolderText.clear();
    auto* process = new QProcess(this);
    process->setProgram(QStringLiteral("diff"));
    process->setArguments(arguments);
    // Columns counted in bytes (see NDiffItem), whatever the user's locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == iProcess)
            ReadOutput(false);
    });
    QObject::connect(process, &QProcess::finished, this,
                     [this, process](int exitCode, QProcess::ExitStatus status) {
                         if (process == iProcess)
                             Finished(exitCode, status == QProcess::NormalExit);
                     });
    QObject::connect(
        process, &QProcess::errorOccurred, this,
        [this, process](QProcess::ProcessError error) {
            // A diff that never started sends no end of its own; nothing is shown.
            if (process == iProcess && error == QProcess::FailedToStart)
                Finished(-1, false);
        },
        Qt::QueuedConnection);
    iProcess = process;
    process->start(QIODevice::ReadOnly);
}

void NDiff::ReadOutput(bool toTheEnd) {
    if (iProcess == nullptr)
        return;
    const qint64 size = iFolders ? kFolderLineBuffer : kFileLineBuffer;
    char buffer[kFolderLineBuffer];
    std::vector<NDiffItem> items;
    while (iProcess->canReadLine() || iProcess->bytesAvailable() >= size - 1 ||
           (toTheEnd && iProcess->bytesAvailable() > 0)) {
        const qint64 got = iProcess->readLine(buffer, size);
        if (got <= 0)
            break;
        const QByteArray line(buffer, static_cast<qsizetype>(got));
        if (iFolders) {
            iFolderText += line;
        } else {
            items.push_back(NDiffItem::InitWithString(line));
            iLastLine = line;
            ++iRowsRead;
        }
    }
    iNodes->Append(std::move(items));
}

QByteArray NDiff::MessageFromReport(const QByteArray& report) const {
    QByteArray line = report;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (iArgLeft.isEmpty() || iArgRight.isEmpty())
        return QByteArray();
    const qsizetype left = line.indexOf(iArgLeft);
    const qsizetype right = line.lastIndexOf(iArgRight);
    if (left < 0 || right < 0 || left == right || right < left + iArgLeft.size())
        return QByteArray();
    const QByteArray before = line.left(left).trimmed();
    const QByteArray after = line.mid(right + iArgRight.size() + 1).trimmed();
    return before + ' ' + after + '.';
}

void NDiff::Finished(int exitCode, bool normalExit) {
    ReadOutput(true);
    QProcess* done = iProcess;
    iProcess = nullptr;
    // What diff could not read (a side gone, an unreadable entry): few lines, kept until the end.
    const QByteArray errors = done->readAllStandardError();
    done->disconnect(this);
    done->deleteLater();
    EndComparison();
    if (iFolders) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(kFolderTextPixels);
        iText->setFont(font);
        iText->setPlainText(QString::fromUtf8(iFolderText + errors));
        iFolderText.clear();
    } else {
        // With -s diff reports identical files after printing them whole; the brief kind reports only.
        // A lone report in the plain kind ("Binary files ... differ") is a message too, not a row to cut.
        if ((normalExit && exitCode == 0) || iKind == kTypeBrief || (iKind != kTypeText && iRowsRead == 1)) {
            const QByteArray message = MessageFromReport(iLastLine);
            if (!message.isEmpty()) {
                std::vector<NDiffItem> one;
                one.push_back(NDiffItem::InitWithMessage(QString::fromUtf8(message)));
                iNodes->Replace(std::move(one));
            }
        }
        if (normalExit && exitCode == 2 && iRowsRead == 0 && !errors.trimmed().isEmpty()) {
            std::vector<NDiffItem> one;
            one.push_back(NDiffItem::InitWithMessage(QString::fromUtf8(errors.trimmed())));
            iNodes->Replace(std::move(one));
        }
        iWindow->setWindowTitle(Localized("CompFin"));
    }
    emit Compared();
}

void NDiff::EndComparison() {
    iCopyTimer->stop();
    for (const PendingCopy& copy : iPending) {
        ::close(copy.in);
        ::close(copy.out);
    }
    iPending.clear();
    iPendingArguments.clear();
    if (iProcess != nullptr) {
        QProcess* running = iProcess;
        iProcess = nullptr;
        running->disconnect(this);
        running->kill();
        running->waitForFinished(2000);
        delete running;
    }
    for (const std::string& copy : iCopies)
        ::unlink(copy.c_str());
    iCopies.clear();
}

bool NDiff::eventFilter(QObject* watched, QEvent* event) {
    if (watched == iWindow && event->type() == QEvent::Close)
        WindowWillClose();
    // Compare is the window's default button, which only a dialog serves by itself: Return or Enter that
    // no field took presses it.
    if (watched == iWindow && event->type() == QEvent::KeyPress) {
        const int key = static_cast<const QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && iCompareBtn->isEnabled()) {
            iCompareBtn->animateClick();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void NDiff::WindowWillClose() {
    EndComparison();
    if (gDiff == this)
        gDiff = nullptr;
    deleteLater();
}
