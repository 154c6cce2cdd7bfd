/*
 * Turns text keys into shown texts from one strings file read once, and writes those texts into a
 * widget tree by each widget's textKey property. A missing file or line leaves the key as its own
 * text.
 */
#include "foundation/sheets/SheetText.h"

#include <QAbstractButton>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace {

// Reads one quoted text starting at the opening quote; answers the index after the closing quote or -1.
qsizetype ReadQuoted(const QString& line, qsizetype at, QString* out) {
    if (at >= line.size() || line[at] != u'"')
        return -1;
    out->clear();
    for (qsizetype i = at + 1; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"')
            return i + 1;
        if (c == u'\\' && i + 1 < line.size()) {
            const QChar n = line[++i];
            out->append(n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t') : n);
        } else {
            out->append(c);
        }
    }
    return -1;
}

QHash<QString, QString> LoadTable() {
    QHash<QString, QString> table;
    // The environment variable, when set, replaces the source tree's resource folder.
    QString root = qEnvironmentVariable("KESTROW_RESOURCES");
    if (root.isEmpty())
        root = QStringLiteral(KESTROW_SOURCE_DIR "/resources");
    QFile file(root + QStringLiteral("/strings/Localizable.strings"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return table;
    // Each line is expected as "key" = "text"; anything after the text, such as a semicolon, is
    // ignored. Lines not starting with a quote (blanks, comments) are skipped, and a later
    // duplicate key replaces the earlier one.
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        QString key, text;
        qsizetype at = ReadQuoted(line, 0, &key);
        if (at < 0)
            continue;
        while (at < line.size() && (line[at] == u' ' || line[at] == u'='))
            ++at;
        if (ReadQuoted(line, at, &text) >= 0)
            table.insert(key, text);
    }
    return table;
}

} // namespace

QString SheetText(const QString& key) {
    // Loaded on the first call only; edits to the file later are not seen.
    static const QHash<QString, QString> table = LoadTable();
    return table.value(key, key);
}

void LocalizeWidgets(QWidget* root) {
    if (root == nullptr)
        return;
    const QVariant titleKey = root->property("textKey");
    if (titleKey.isValid())
        root->setWindowTitle(SheetText(titleKey.toString()));
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const QVariant key = w->property("textKey");
        if (!key.isValid())
            continue;
        const QString text = SheetText(key.toString());
        // Only labels, buttons and line edits take the text; other widget kinds with a key are
        // left alone.
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(text);
        else if (auto* field = qobject_cast<QLineEdit*>(w))
            field->setPlaceholderText(text);
    }
}
