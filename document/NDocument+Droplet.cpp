// Droplets: desktop launchers saved where the user chooses, each standing for one server folder. Opening
// one hands the files dropped on it, with the launcher's index name, to the droplet command, which finds
// the server and folder in the droplet index under that name.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/SheetEndLinks.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/util/CCrc16.h"
#include "platform/appkit/NSApplication.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kMarker(kDropletMarker);

// The template among the program's resources: installed beside the program, or in the source tree of a
// build that was not installed.
QString DropletTemplatePath() {
    QStringList candidates;
    const QString program = QCoreApplication::applicationDirPath();
    if (!program.isEmpty())
        candidates << program + QStringLiteral("/../share/kestrow/droplet/Droplet.desktop");
    candidates << QStringLiteral(KESTROW_SOURCE_DIR "/resources/droplet/Droplet.desktop");
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile())
            return candidate;
    return candidates.back();
}

QString WithSuffix(const QString& path) {
    const QString suffix = QString::fromLatin1(kDropletSuffix);
    return path.endsWith(suffix) ? path : path + suffix;
}

// The value of a desktop entry's string key: the escapes the format knows for what a file name may hold.
QByteArray EntryValue(const QString& text) {
    QByteArray value;
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\r':
            value += "\\r";
            break;
        case '\t':
            value += "\\t";
            break;
        default:
            value += c;
        }
    }
    if (value.startsWith(' '))
        value.replace(0, 1, "\\s");
    return value;
}

// The template with its Name line naming the droplet.
QByteArray NamedEntry(QByteArray entry, const QString& name) {
    const QByteArray key = "\nName=";
    const qsizetype at = entry.indexOf(key);
    if (at < 0)
        return entry;
    const qsizetype from = at + key.size();
    qsizetype end = entry.indexOf('\n', from);
    if (end < 0)
        end = entry.size();
    return entry.replace(from, end - from, EntryValue(name));
}

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes the launcher at path: the named template, executable, with the index name over its markers. The
// reason of a failure in failure; a launcher begun is removed again.
bool WriteDroplet(const QString& path, const QString& name, const QByteArray& indexName, QString* failure) {
    QFile source(DropletTemplatePath());
    if (!source.open(QIODevice::ReadOnly)) {
        *failure = source.errorString();
        return false;
    }
    const QByteArray entry = NamedEntry(source.readAll(), name);
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) {
        *failure = SystemError(errno);
        return false;
    }
    QFile droplet;
    const auto fail = [&](const QString& reason) {
        *failure = reason;
        if (droplet.isOpen())
            droplet.close();
        else
            ::close(fd);
        ::unlink(encoded.constData());
        return false;
    };
    // Made executable whatever the user's mask: the desktop runs a launcher only then.
    if (::fchmod(fd, 0755) != 0)
        return fail(SystemError(errno));
    if (!droplet.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return fail(droplet.errorString());
    if (droplet.write(entry) != entry.size() || !droplet.seek(0))
        return fail(droplet.errorString());
    int patched = 0;
    for (; patched < 2 && NDocument::IsTemplateInFile(droplet); ++patched)
        if (droplet.write(indexName) != indexName.size())
            return fail(droplet.errorString());
    if (patched == 0)
        return fail(LoadLocalized(QStringLiteral("MsgDropletTemplateErr")));
    if (::fsync(fd) != 0)
        return fail(SystemError(errno));
    droplet.close();
    // File managers show a launcher's new contents once its date changes. A date left unchanged costs
    // nothing else, so it is no failure.
    ::utimensat(AT_FDCWD, encoded.constData(), nullptr, 0);
    return true;
}

// Saves the launcher for the pane's server folder and records its index name, in that order, so that
// no index entry names a launcher that could not be made.
class DropletMakerLink : public NDropletLink {
public:
    bool MakeDroplet(NFileBrowser* pane, const QString& chosen, QString* error) override {
        const QString path = WithSuffix(chosen);
        QString failure;
        if (!Make(pane, path, &failure)) {
            if (error)
                *error = LoadLocalized(QString::fromLatin1(kDropletErrKey)).arg(path, failure);
            return false;
        }
        return true;
    }

private:
    static bool Make(NFileBrowser* pane, const QString& path, QString* failure) {
        if (pane == nullptr || pane->iConnectInfo == nullptr) {
            *failure = SystemError(EINVAL);
            return false;
        }
        const QByteArray encoded = QFile::encodeName(path);
        struct stat st;
        if (::lstat(encoded.constData(), &st) == 0 && ::remove(encoded.constData()) != 0) {
            *failure = SystemError(errno);
            return false;
        }
        // The name comes from the clock: droplets saved within one second would share it, and the first
        // would then upload to the folder of the last. A name already in the index moves on a second.
        std::time_t stamp = std::time(nullptr);
        QString unused = NDocument::GetIndexName(stamp);
        while (NAppHelp::LoadDropletEntry(unused, nullptr, nullptr))
            unused = NDocument::GetIndexName(++stamp);
        const QByteArray indexName = unused.toLatin1();
        if (indexName.size() > kMarker.size()) {
            *failure = SystemError(ENAMETOOLONG);
            return false;
        }
        QString name = QFileInfo(path).fileName();
        name.chop(static_cast<int>(std::strlen(kDropletSuffix)));
        if (!WriteDroplet(path, name.isEmpty() ? QFileInfo(path).fileName() : name, indexName, failure))
            return false;
        if (!NDocument::SaveIndexForServer(*pane->iConnectInfo, pane->iRemotePath,
                                           QString::fromLatin1(indexName))) {
            QFile::remove(path);
            *failure = LoadLocalized(QStringLiteral("MsgDropletIndexErr"));
            return false;
        }
        return true;
    }
};

// The save panel of New Droplet: the launcher's suffix is on the name before the panel checks for an
// existing file, so the file replaced is the one asked about.
class DropletPanel : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty() && !chosen.front().isEmpty() && !QFileInfo(chosen.front()).isDir()) {
            // The panel leaves its name field as typed while the field has the focus (Return pressed in
            // it), and would then ask about the name without the suffix.
            QWidget* typing = focusWidget();
            if (typing != nullptr)
                typing->clearFocus();
            selectFile(WithSuffix(chosen.front()));
            if (typing != nullptr)
                typing->setFocus();
        }
        QFileDialog::accept();
    }
};

// Where the panel opens: the folder of the window's local pane, or the home folder.
QString StartFolder(const QList<NFileBrowser*>& panes) {
    for (const NFileBrowser* pane : panes)
        if (pane != nullptr && pane->Type() == kPaneLocal && pane->ContainsZipListing() == nullptr &&
            pane->iCurrentDirSpec)
            return QFile::decodeName(QByteArray::fromStdString(FSSpecPath(*pane->iCurrentDirSpec)));
    return QDir::homePath();
}

} // namespace

NDropletLink& NDocument::DropletMaker() {
    static DropletMakerLink link;
    return link;
}

void NDocument::MakeVF(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr || pane->Type() != kPaneRemote)
        return;
    // A droplet finds its server through the address book: one saved for a quick-connected server would never
    // find it, so the user is told before choosing a name.
    if (pane->iConnectInfo == nullptr || pane->iConnectInfo->GetABObject() == nullptr) {
        NQuestion::ShowSheet(LoadLocalized(QStringLiteral("MsgDropletNoRecord")), kQuestionOK, 0, Window());
        return;
    }
    auto* panel = new DropletPanel(Window());
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setDirectory(
        StartFolder({GetBrowserObjectForType(kControlLeftUp), GetBrowserObjectForType(kControlRightUp)}));
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = pane;
    (*context)->sheet = panel;
    NSApplication::beginSheet(
        panel, Window(),
        [document = QPointer<NDocument>(this), context, panel = QPointer<DropletPanel>(panel)](int code) {
            if (!document || !*context)
                return;
            if (panel) {
                (*context)->object1 = std::make_shared<QString>(panel->selectedFiles().value(0));
                panel->deleteLater();
            }
            document->SaveDroplet(code, std::move(*context));
        });
}

bool NDocument::SaveIndexForServer(const CServerInfo& server, const QString& folder,
                                   const QString& indexName) {
    const auto object = static_cast<CFStringRef>(server.GetABObject());
    const QString objectId = object != nullptr ? CFStringGetQString(object) : QString();
    return NAppHelp::SaveDroplet(indexName, objectId, folder);
}

QString NDocument::GetIndexName(std::time_t now) {
    const QByteArray stamp = QByteArray::number(static_cast<qulonglong>(now), 16).toUpper() + '#';
    CCrc16 crc(0);
    crc.Update(stamp.constData(), static_cast<size_t>(stamp.size()));
    return QString::number(crc.GetValue(), 16).toUpper().rightJustified(4, QLatin1Char(' ')) +
           QString::fromLatin1(stamp);
}

QString NDocument::GetIndexName() {
    return GetIndexName(std::time(nullptr));
}

bool NDocument::CheckIndexName(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0x7F)
            return false;
    // The checksum field is the first four characters: blanks, then hexadecimal digits.
    const QString field = text.left(4);
    qsizetype digit = 0;
    while (digit < field.size() && field[digit] == QLatin1Char(' '))
        ++digit;
    if (digit == field.size())
        return false;
    uint checksum = 0;
    for (; digit < field.size(); ++digit) {
        const int value = QByteArray("0123456789ABCDEF").indexOf(field[digit].toUpper().toLatin1());
        if (value < 0)
            return false;
        checksum = checksum * 16 + static_cast<uint>(value);
    }
    const QByteArray rest = text.mid(4).toLatin1();
    CCrc16 crc(0);
    crc.Update(rest.constData(), static_cast<size_t>(rest.size()));
    return crc.GetValue() == checksum;
}

bool NDocument::IsTemplateInFile(QIODevice& fork) {
    // The window holds what is left of the last chunk, one byte short of a marker, so that a marker split
    // between two chunks is seen whole; start is the file position of its first byte.
    qint64 start = fork.pos();
    QByteArray window;
    for (;;) {
        const QByteArray chunk = fork.read(kDropletChunkSize);
        if (chunk.isEmpty())
            return false;
        window += chunk;
        const qsizetype at = window.indexOf(kMarker);
        if (at >= 0)
            return fork.seek(start + at);
        const qsizetype keep = std::min(window.size(), kMarker.size() - 1);
        start += window.size() - keep;
        window = window.right(keep);
    }
}
