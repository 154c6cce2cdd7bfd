#pragma once
// A text that acts as a link: blue while the pointer is over it in the active window, a pointing hand over
// all of it, and a click that either runs the owner's action or opens its address.

#include <QColor>
#include <QLabel>
#include <QUrl>

#include <functional>

class NURLTextField : public QLabel {
    Q_OBJECT
public:
    using Action = std::function<void(NURLTextField*)>;

    explicit NURLTextField(QWidget* parent = nullptr);

    // The colour the text has when the pointer is not over it.
    void SetColor(const QColor& color);
    QColor Color() const { return iColor; }
    void SetAction(const QString& url) { iURL = QUrl(url); }
    QUrl URL() const { return iURL; }
    // Runs instead of opening the address when set.
    void SetActionSel(Action action) { iAction = std::move(action); }

    static QColor HoverColor() { return QColor::fromRgbF(0, 0.5f, 1, 1); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ShowColor(const QColor& color);

    QUrl iURL;
    QColor iColor;
    Action iAction;
};
