#pragma once
// An image that carries its own name, so code that only holds the image can still tell which one it is.

#include <QIcon>
#include <QString>

class NImage {
public:
    NImage() = default;
    NImage(QIcon icon, QString name) : iIcon(std::move(icon)), iName(std::move(name)) {}

    void SetName(const QString& name) { iName = name; }
    const QString& Name() const { return iName; }
    const QIcon& Icon() const { return iIcon; }
    bool isNull() const { return iIcon.isNull(); }

private:
    QIcon iIcon;
    QString iName;
};
