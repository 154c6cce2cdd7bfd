#include "queue/NMTMIcons.h"

#include "queue/QueueConstants.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>

namespace {

struct Badge {
    const char* name;
    QRgb color;
    const char* glyph;
};

// Drawn, not loaded: the badges carry the state, so they must exist wherever the program runs.
constexpr Badge kBadges[] = {
    {"tmwait", 0xff8a8f98, "…"},     {"tmconnect", 0xff3b7dd8, "⇄"}, {"tmarrow_down", 0xff2e9d4f, "↓"},
    {"tmarrow_up", 0xff2e9d4f, "↑"}, {"tmcount", 0xff3b7dd8, "#"},   {"tmfinished", 0xff2e9d4f, "✓"},
    {"tmwarning", 0xffe0a020, "!"},  {"tmpause", 0xff8a8f98, "‖"},   {"tmerror", 0xffd03838, "×"},
};

QIcon ThemeOr(const char* name, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    if (icon.isNull() && QApplication::style() != nullptr)
        icon = QApplication::style()->standardIcon(fallback);
    return icon;
}

QPixmap Paint(const QPixmap& icon, const QString& badge, double alpha) {
    const QSize size = icon.isNull() ? QSize(queue::kIconSize, queue::kIconSize) : icon.size();
    QPixmap result(size);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(alpha);
    painter.drawPixmap(0, 0, icon);
    painter.setOpacity(1.0);
    for (const Badge& b : kBadges) {
        if (badge != QLatin1String(b.name))
            continue;
        const int side = size.width() * 9 / 16;
        const QRect circle(size.width() - side, size.height() - side, side - 1, side - 1);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(QColor::fromRgba(b.color));
        painter.drawEllipse(circle);
        QFont font = painter.font();
        font.setPixelSize(side * 3 / 4);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(circle, Qt::AlignCenter, QString::fromUtf8(b.glyph));
    }
    return result;
}

} // namespace

namespace MTMIcons {

QString FileTypeName(const QString& name, bool dir) {
    if (dir)
        return QStringLiteral("folder");
    // Finding the type by the name costs more than the rest of a queue row: names that end alike (all that
    // follows the first dot) share it. A type whose pattern begins with the name itself (a whole name such
    // as "CMakeLists.txt", or a beginning such as "README" or "Makefile.") depends on more than the
    // ending, so names such a pattern matches are looked up alone. Patterns that begin with "*" look at the
    // name's end only, which the ending holds.
    static QHash<QString, QString> typeByEnding;
    static const QMimeDatabase mimes;
    // Read from the shared MIME data's glob lists, which is quick next to asking the database for every
    // type; without them no name can be shown to depend on its ending only, and none shares.
    static const QRegularExpression wholeName = [] {
        QStringList patterns;
        const QStringList lists =
            QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime/globs2"));
        for (const QString& path : lists) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // In one read: line by line, the list of a thousand types held the first row of a batch, and
            // with it the click that queued it, for a third of a second.
            const QByteArray all = file.readAll();
            for (const QByteArray& raw : all.split('\n')) {
                const QByteArray line = raw.trimmed();
                if (line.isEmpty() || line.startsWith('#'))
                    continue;
                const QList<QByteArray> fields = line.split(':'); // weight, type, pattern, flags
                if (fields.size() >= 3 && !fields[2].isEmpty() && !fields[2].startsWith('*'))
                    patterns << QRegularExpression::wildcardToRegularExpression(
                        QString::fromUtf8(fields[2]), QRegularExpression::UnanchoredWildcardConversion);
            }
        }
        if (lists.isEmpty())
            patterns << QStringLiteral(".*");
        if (patterns.isEmpty())
            patterns << QStringLiteral("(?!)");
        return QRegularExpression(QStringLiteral("^(?:") + patterns.join(QLatin1Char('|')) +
                                      QStringLiteral(")$"),
                                  QRegularExpression::CaseInsensitiveOption);
    }();
    const int dot = name.indexOf(QLatin1Char('.'), 1);
    // Kept in its case: a few patterns tell endings apart by case alone.
    const QString ending = dot > 0 && !wholeName.match(name).hasMatch() ? name.mid(dot + 1) : QString();
    if (!ending.isEmpty())
        if (const auto known = typeByEnding.constFind(ending); known != typeByEnding.constEnd())
            return *known;
    const QString type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).iconName();
    if (!ending.isEmpty())
        typeByEnding.insert(ending, type);
    return type;
}

QPixmap FileTypeIcon(const QString& name, bool dir) {
    // The theme's lookups are slow next to a batch of thousands of rows of a few types.
    static QHash<QString, QPixmap> byType;
    static const QMimeDatabase mimes;
    const QString type = FileTypeName(name, dir);
    const auto found = byType.constFind(type);
    if (found != byType.constEnd())
        return *found;
    QIcon icon = QIcon::fromTheme(type);
    if (icon.isNull() && !dir)
        icon = QIcon::fromTheme(mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).genericIconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(QString::fromLatin1(dir ? "folder" : "text-x-generic"));
    if (icon.isNull() && QApplication::style() != nullptr)
        icon = QApplication::style()->standardIcon(dir ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    QPixmap pixmap = icon.pixmap(queue::kIconSize, queue::kIconSize);
    if (pixmap.isNull()) {
        pixmap = QPixmap(queue::kIconSize, queue::kIconSize);
        pixmap.fill(Qt::transparent);
    }
    byType.insert(type, pixmap);
    return pixmap;
}

QPixmap WithBadge(const QPixmap& icon, const QString& badge, double alpha) {
    // Every row changes its state several times and rows of a batch share their file-type icon: painting
    // each badge again was a fifth of the window's time while a thousand small files went.
    static QHash<QString, QPixmap> painted;
    const QString key = QString::number(icon.cacheKey()) + QLatin1Char(' ') + QString::number(alpha) +
                        QLatin1Char(' ') + badge;
    if (const auto found = painted.constFind(key); found != painted.constEnd())
        return *found;
    if (painted.size() > 512)
        painted.clear();
    const QPixmap result = Paint(icon, badge, alpha);
    painted.insert(key, result);
    return result;
}

QIcon StopButton() {
    static const QIcon icon = ThemeOr("process-stop", QStyle::SP_BrowserStop);
    return icon;
}

QIcon RefreshButton() {
    static const QIcon icon = ThemeOr("view-refresh", QStyle::SP_BrowserReload);
    return icon;
}

} // namespace MTMIcons
