/*
 * Builds a read-only text window and fills it from a string, an RTF file or a file's raw bytes.
 * NTextViewer loads the window's layout in Open. AdoptWindow then makes the window delete itself
 * on close and installs a CloseWatcher that calls WindowWillClose. WindowWillClose forgets the
 * window and its text view and, for a viewer marked by InitAsSelfReleased, deletes the viewer. The
 * window and view are held in QPointers, so they read as null once Qt deletes them. The view class
 * swallows every key, input-method event, paste and drop that would change the text, leaving
 * selection and copying.
 */
#include "window/NTextViewer.h"

#include "platform/sound/Sounds.h"
#include "platform/text/RtfText.h"
#include "platform/text/TextEncodingConverter.h"
#include "ui_TextViewer.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QObject>

#include <cstdio>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace {

// UTF-8 gives at most one UTF-16 unit per byte read.
constexpr std::size_t kConvertedRoom = 2 * kTextViewerReadLimit;

// Passes the window's close to its viewer before the window goes.
class CloseWatcher : public QObject {
public:
    // The watcher is parented to the window, so it is deleted with the window and never outlives
    // what it watches.
    CloseWatcher(QWidget* window, NTextViewer* viewer) : QObject(window), iViewer(viewer) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == parent())
            iViewer->WindowWillClose();
        // Returning false lets the close event go on to the window: the viewer is only told of the
        // close and cannot stop it.
        return false;
    }

private:
    NTextViewer* iViewer;
};

// The bytes as UTF-8, through a converter of the call's own (a shared one would need every other user's
// lock). A text cut by the read limit may end inside a character: what came before it counts.
bool ConvertedUtf8(const char* bytes, std::size_t length, bool cut, QString* text) {
    TECObjectRef converter = nullptr;
    if (TECCreateConverter(&converter, kTextEncodingUTF8, kTextEncodingUnicodeDefault) != noErr)
        return false;
    // The output holds kConvertedRoom bytes, two per UTF-16 unit, so a full 1048576-byte read has
    // room for 1048576 units.
    std::unique_ptr<UInt8[]> output(new (std::nothrow) UInt8[kConvertedRoom]);
    bool done = false;
    if (output != nullptr) {
        ByteCount read = 0, written = 0;
        const OSStatus status = TECConvertText(converter, reinterpret_cast<ConstTextPtr>(bytes), length,
                                               &read, output.get(), kConvertedRoom, &written);
        // A full output buffer or a pending flush still yields what was written. A partial
        // character counts only when the read stopped at the limit, so a whole file that ends
        // mid-character falls back to 8-bit text.
        done = status == noErr || status == kTECOutputBufferFullStatus || status == kTECNeedFlushStatus ||
               (cut && status == kTECPartialCharErr);
        if (done) {
            UInt8 scratch[16];
            ByteCount flushed = 0;
            TECFlushText(converter, scratch, sizeof scratch, &flushed);
            *text =
                QString(reinterpret_cast<const QChar*>(output.get()), static_cast<qsizetype>(written / 2));
        }
    }
    // The converter is disposed after creation whether the conversion succeeded or not.
    TECDisposeConverter(converter);
    return done;
}

bool IsEditKey(QKeyEvent* event) {
    // The platform's standard edit shortcuts are matched first, so whatever keys it binds to them
    // are refused too.
    if (event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste) ||
        event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
        event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteStartOfWord) ||
        event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteEndOfLine) ||
        event->matches(QKeySequence::DeleteCompleteLine) ||
        event->matches(QKeySequence::InsertParagraphSeparator) ||
        event->matches(QKeySequence::InsertLineSeparator))
        return true;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        break;
    }
    // A key that types a character: the shortcuts (copy, select all) carry Control and no printable text.
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier);
}

} // namespace

// ---- The text view ----

NSTextViewWrapper::NSTextViewWrapper(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Mouse and keyboard selection stay on so the text can still be selected and copied.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAcceptDrops(false);
}

void NSTextViewWrapper::keyPressEvent(QKeyEvent* event) {
    if (IsEditKey(event)) {
        // Accepting the event without handling it means the key neither edits the text nor travels
        // on to the parent window.
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void NSTextViewWrapper::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text from an input method is dropped in the same way.
    event->accept();
}

bool NSTextViewWrapper::canInsertFromMimeData(const QMimeData*) const {
    // With this returning false and the insert below doing nothing, a paste has nothing to insert.
    return false;
}

void NSTextViewWrapper::insertFromMimeData(const QMimeData*) {}

void NSTextViewWrapper::dragEnterEvent(QDragEnterEvent* event) {
    event->ignore();
}

void NSTextViewWrapper::dragMoveEvent(QDragMoveEvent* event) {
    event->ignore();
}

void NSTextViewWrapper::dropEvent(QDropEvent* event) {
    event->ignore();
}

// ---- The viewer ----

NTextViewer::~NTextViewer() {
    // WindowWillClose clears iWindow first, so for a closed window this deletes nothing. An open
    // window is deleted together with its watcher, which is its child.
    delete iWindow.data();
}

NTextViewer* NTextViewer::InitAsSelfReleased() {
    iSelfRelease = true;
    return this;
}

void NTextViewer::Open() {
    // A hidden window that was loaded before is not reused: a fresh one is loaded, and AdoptWindow
    // disposes of the old one.
    if (IsOpen())
        return;
    auto* window = new QWidget;
    Ui::TextViewer ui;
    ui.setupUi(window);
    // The count is raised before the check, so a failed load counts too.
    ++iLayoutLoads;
    // A layout without its text view counts as a failed load: the code beeps, drops the new window
    // and leaves the viewer's previous window and view as they were.
    if (ui.iEdit == nullptr) {
        qWarning("Failed to load TextViewer.nib");
        sound::NSBeep();
        delete window;
        return;
    }
    ui.iEdit->setReadOnly(true);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    ui.iEdit->setFont(font);
    AdoptWindow(window, ui.iEdit);
}

void NTextViewer::Show() {
    if (iWindow == nullptr)
        return;
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
}

void NTextViewer::SetTitle(const QString& title) {
    iTitle = title;
    if (iWindow)
        iWindow->setWindowTitle(title);
}

bool NTextViewer::IsOpen() const {
    // A hidden, unminimised window counts as not open even while it still exists.
    return iWindow && (iWindow->isVisible() || iWindow->isMinimized());
}

void NTextViewer::SetText(const QString& text) {
    if (iEdit)
        iEdit->setPlainText(text);
}

void NTextViewer::SetRTFFile(const QString& path, QPlainTextEdit* intoTV) {
    QPlainTextEdit* view = intoTV != nullptr ? intoTV : iEdit.data();
    if (view == nullptr)
        return;
    // A directory path is taken as an RTFD package, and its TXT.rtf is read instead.
    const QString file = QFileInfo(path).isDir() ? path + QStringLiteral("/TXT.rtf") : path;
    QFile rtf(file);
    if (!rtf.open(QIODevice::ReadOnly))
        return;
    view->setPlainText(RtfPlainText(rtf.readAll()));
}

void NTextViewer::SetTextFromFile(const char* path, bool convert, QPlainTextEdit* intoTV) {
    QPlainTextEdit* view = intoTV != nullptr ? intoTV : iEdit.data();
    if (path == nullptr || view == nullptr)
        return;
    // The size of what the path names: a link is read as far as its target goes, not its own length.
    struct stat info {};
    // The size starts at the read limit and shrinks to the file's size when that is known and no
    // larger. A 300-byte file reads 300 bytes; a 3 MB file, or one whose stat fails, reads
    // 1048576.
    std::size_t size = kTextViewerReadLimit;
    if (stat(path, &info) == 0 && info.st_size >= 0 && static_cast<std::size_t>(info.st_size) <= size)
        size = static_cast<std::size_t>(info.st_size);
    // An empty file still gets a one-byte buffer, so the null check below means only a failed
    // allocation.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size == 0 ? 1 : size]);
    std::FILE* file = std::fopen(path, "rb");
    if (buffer == nullptr || file == nullptr) {
        if (file != nullptr)
            std::fclose(file);
        return;
    }
    // A short read keeps what was read, and got then drives the rest.
    const std::size_t got = size == 0 ? 0 : std::fread(buffer.get(), 1, size, file);
    std::fclose(file);
    if (got == 0) {
        view->setPlainText(QString());
        return;
    }
    // Else this system's default 8-bit text, whose every byte shows as a character.
    QString text;
    // A size equal to the limit marks the text as possibly cut, which lets ConvertedUtf8 accept a
    // trailing partial character.
    if (!convert || !ConvertedUtf8(buffer.get(), got, size == kTextViewerReadLimit, &text))
        text = Windows1252Text(buffer.get(), static_cast<qsizetype>(got));
    view->setPlainText(text);
}

void NTextViewer::AdoptWindow(QWidget* window, QPlainTextEdit* edit) {
    // Both pointers are cleared first, and deleteLater lets the old window finish any event it is
    // handling before it goes.
    if (iWindow != nullptr && iWindow != window) {
        // Loaded before and hidden since: the new one takes its place.
        QWidget* old = iWindow;
        iWindow = nullptr;
        iEdit = nullptr;
        old->deleteLater();
    }
    // Every close therefore destroys the window, and a later Open loads a new one.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The window owns the watcher, so nothing here deletes it.
    new CloseWatcher(window, this);
    // A title set before the window existed is applied now.
    if (!iTitle.isEmpty())
        window->setWindowTitle(iTitle);
    iWindow = window;
    iEdit = edit;
}

void NTextViewer::CloseWindow() {
    if (iWindow)
        iWindow->close();
}

void NTextViewer::WindowWillClose() {
    // Both pointers are cleared before any self-delete, so the destructor finds no window to
    // delete again.
    iEdit = nullptr;
    iWindow = nullptr;
    // For a self-releasing viewer, nothing may use the viewer after this returns.
    if (iSelfRelease)
        delete this;
}
