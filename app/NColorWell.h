#pragma once
// A colour well: a button showing its colour that, when pressed, becomes the one active well and opens the
// shared colour panel, whose choices it then takes. A well may tell a delegate first that it is activating
// (the preferences window uses that to stop editing a font colour).

#include <QColor>
#include <QPushButton>

#include <functional>

class QColorDialog;
class NPreferences;

class NColorWell : public QPushButton {
public:
    explicit NColorWell(QWidget* parent = nullptr);
    ~NColorWell() override;

    QColor color() const { return iColor; }
    void setColor(const QColor& color);
    // Not owned; null: a plain well.
    void SetDelegate(NPreferences* delegate) { iDelegate = delegate; }

    // Tells the delegate, then becomes the only active well and shows the panel with its colour.
    void activate();
    void deactivate();
    bool isActive() const;

    // The one colour panel of the application, non-modal, applying each choice at once.
    static QColorDialog* SharedColorPanel();
    // The panel's choices go here instead of into the active well, which stops being active (the
    // preferences window's font colours); a well that activates takes the panel back.
    static void SetPanelTarget(std::function<void(const QColor&)> target);
    static void ClosePanel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor iColor = Qt::black;
    NPreferences* iDelegate = nullptr;
};
