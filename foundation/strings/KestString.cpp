/*
 * Computes names, parents, joins and absoluteness of remote paths held as QString, and decodes
 * UTF-8 byte texts. Each path function first passes its style through ResolveStyle and then
 * branches per style; paths whose style stays unresolved fall to the UNIX rules.
 * SuperRemotePathComponent builds on LastRemotePathComponent, and the style-taking
 * StringByAddingFinishedSlash falls back to the guessing one.
 */
#include "foundation/strings/KestString.h"

#include "foundation/FoundationConstants.h"

#include <QStringDecoder>

namespace {

// The guess can still return the guess style when the text has no separator or brackets; every
// caller in this file then treats the path as UNIX.
int ResolveStyle(const QString& path, int style) {
    if (style == kPathStyleVms && path.startsWith(QLatin1Char('/')))
        return kPathStyleUnix;
    if (style == kPathStyleGuess)
        return GuessPathType(path);
    return style;
}

// UNIX rules: trailing slashes do not count, and the root is its own last component.
QString UnixLastPathComponent(const QString& path) {
    // Example: "/a/b//" loses its trailing slashes to "/a/b" and gives "b"; "///" shrinks to "/"
    // and gives "/"; a text without "/" is its own component.
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

// UNIX rules: one "/" between the parts, runs of "/" made single, no trailing "/" except for the root.
QString UnixAppendPathComponent(const QString& path, const QString& name) {
    // Example: "/a/" + "b" joins to "/a//b" and collapses to "/a/b"; "/" + "x" gives "/x"; an
    // empty path gives the name alone. Runs of "/" inside the path or the name are merged too.
    QString joined = path.isEmpty() ? name : path + QLatin1Char('/') + name;
    QString result;
    result.reserve(joined.size());
    for (const QChar c : joined) {
        if (c == QLatin1Char('/') && result.endsWith(QLatin1Char('/')))
            continue;
        result.append(c);
    }
    if (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

bool IsDosDriveRoot(const QString& path) {
    return path.size() < 4 && path.size() >= 2 && path[1] == QLatin1Char(':');
}

} // namespace

// The order decides mixed texts: any "/" makes it UNIX even beside backslashes, and VMS needs both
// brackets somewhere in the text.
int GuessPathType(const QString& path) {
    if (path.contains(QLatin1Char('/')))
        return kPathStyleUnix;
    if (path.contains(QLatin1Char('\\')))
        return kPathStyleDos;
    if (path.contains(QLatin1Char('[')) && path.contains(QLatin1Char(']')))
        return kPathStyleVms;
    return kPathStyleGuess;
}

// With no separator in the text the guess falls to "/", so "name" becomes "name/".
QString StringByAddingFinishedSlash(const QString& path) {
    if (path.isEmpty())
        return QString(path);
    const int style = GuessPathType(path);
    if (style == kPathStyleVms)
        return path;
    const QChar separator = style == kPathStyleDos ? QLatin1Char('\\') : QLatin1Char('/');
    return path.endsWith(separator) ? path : path + separator;
}

QString StringByAddingFinishedSlash(const QString& path, int style) {
    style = ResolveStyle(path, style);
    if (style == kPathStyleVms)
        return path;
    if (style == kPathStyleGuess)
        return StringByAddingFinishedSlash(path);
    const QChar separator = style == kPathStyleDos ? QLatin1Char('\\') : QLatin1Char('/');
    return path.endsWith(separator) ? path : path + separator;
}

QString StringByAppendingRemotePathComponent(const QString& path, const QString& name, int style) {
    style = ResolveStyle(path, style);
    if (style == kPathStyleDos)
        return StringByAddingFinishedSlash(path, kPathStyleDos) + name;
    if (style == kPathStyleVms) {
        // The name goes in before the last "]": "DISK:[A.B]" + "C" gives "DISK:[A.B.C]". A VMS
        // path without "]" is joined the UNIX way.
        const qsizetype close = path.lastIndexOf(QLatin1Char(']'));
        if (close >= 0)
            return path.left(close) + QLatin1Char('.') + name + QLatin1Char(']');
    }
    return UnixAppendPathComponent(path, name);
}

QString StringByAppendingRemotePathComponent(const QString& path, const QString& name, bool vmsFile) {
    // A UNIX path shown by a VMS server takes its file names with a "/" like any other UNIX path.
    if (vmsFile && !path.startsWith(QLatin1Char('/')))
        return path + name;
    return StringByAppendingRemotePathComponent(path, name, static_cast<int>(kPathStyleVms));
}

QString LastRemotePathComponent(const QString& path, int style) {
    style = ResolveStyle(path, style);
    if (style == kPathStyleDos) {
        // A drive root comes back whole; otherwise one trailing "\" is dropped, so "C:\dir\" gives
        // "dir".
        if (IsDosDriveRoot(path))
            return path;
        QString p = path;
        if (p.size() > 3 && p.endsWith(QLatin1Char('\\')))
            p.chop(1);
        const qsizetype sep = p.lastIndexOf(QLatin1Char('\\'));
        return sep < 0 ? p : p.mid(sep + 1);
    }
    if (style == kPathStyleVms) {
        const qsizetype close = path.lastIndexOf(QLatin1Char(']'));
        // With "]" last, the folder name lies between the last "." before it and the bracket, so
        // "[A.B]" gives "B"; with text after "]", that text is the file name, so "DISK:[A]F.TXT;1"
        // gives "F.TXT;1".
        if (close >= 0 && close == path.size() - 1) {
            const qsizetype dot = path.lastIndexOf(QLatin1Char('.'), close);
            if (dot >= 0)
                return path.mid(dot + 1, close - dot - 1);
        } else if (close >= 0) {
            return path.mid(close + 1);
        }
    }
    return UnixLastPathComponent(path);
}

QString SuperRemotePathComponent(const QString& path, int style) {
    if (path.size() < 2)
        return path;
    style = ResolveStyle(path, style);
    if (style == kPathStyleDos && IsDosDriveRoot(path))
        return path;
    const QString last = LastRemotePathComponent(path, style);
    // The head is everything before the last occurrence of the last component: "/a/b/" gives
    // "/a/", and "[A.B]" gives "[A.".
    const qsizetype at = path.lastIndexOf(last);
    if (at < 0)
        return path;
    QString head = path.left(at);
    // A VMS folder's head ends in "." and is closed again, so "[A.B]" becomes "[A]"; a file's head
    // is its folder, so "DISK:[A]F.TXT" gives "DISK:[A]".
    if (style == kPathStyleVms) {
        if (head.endsWith(QLatin1Char('.'))) {
            head.chop(1);
            return head + QLatin1Char(']');
        }
        return head.isEmpty() ? path : head;
    }
    const QChar separator = style == kPathStyleDos ? QLatin1Char('\\') : QLatin1Char('/');
    const qsizetype rootLength = style == kPathStyleDos ? 4 : 2; // 'C:\' and "/" keep their separator
    // Heads shorter than rootLength are "/" or "C:\" and keep their separator: "/a" gives "/",
    // while "C:\a\b" gives "C:\a".
    if (!head.endsWith(separator) || head.size() < rootLength)
        return head;
    head.chop(1);
    return head;
}

bool IsAbsolutePath(const QString& path, int style) {
    style = ResolveStyle(path, style);
    if (style == kPathStyleDos) {
        // A path rooted on the current drive ("\dir") is as absolute as one with its drive ("C:\dir").
        if (path.startsWith(QLatin1Char('\\')))
            return true;
        return path.size() >= 3 && path.mid(1, 2) == QLatin1String(":\\");
    }
    // A VMS path is absolute only when it ends in "]" and either starts with "[" but not "[.", or
    // names a device before "[": "DISK:[A]" and "[A]" are absolute, "[.SUB]" is not.
    if (style == kPathStyleVms) {
        if (!path.endsWith(QLatin1Char(']')))
            return false;
        if (path.startsWith(QLatin1Char('[')))
            return !(path.size() > 1 && path[1] == QLatin1Char('.'));
        return path.contains(QLatin1String(":["));
    }
    return path.startsWith(QLatin1Char('/'));
}

QString StringWithCString(const char* bytes, int length) {
    if (bytes == nullptr || length <= 0)
        return QStringLiteral("");
    // The decoder sees only the bytes before the first NUL. A decoding error gives a null QString,
    // which callers can tell apart from the non-null "" returned for empty input.
    qsizetype n = 0;
    while (n < length && bytes[n] != 0)
        ++n;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder(QByteArrayView(bytes, n));
    if (decoder.hasError())
        return QString();
    return result.isNull() ? QStringLiteral("") : result;
}
