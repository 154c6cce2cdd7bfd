#pragma once
// A pane's favourites button. Besides the favourites menu of a left press, a right click shows the window's
// "add"/"arrange" menu below it, and a drop adds a favourite: one local file or folder on a local pane, or
// the one row dragged out of this same remote pane. Each addition asks for the favourite's name first.

#include "window/NFocusButton.h"

#include <QPointer>
#include <QString>

#include <cstdint>

class NFavoritesLink;
class NFileBrowser;
class QAction;
class QMimeData;

class NFavorButton : public NPopUpFocusButton {
public:
    static constexpr int kAddTag = 1;
    static constexpr int kArrangeTag = 2;

    explicit NFavorButton(QWidget* parent = nullptr);

    void SetBrowser(NFileBrowser* browser) { iBrowser = browser; }
    NFileBrowser* Browser() const { return iBrowser; }

    // The one path of a drag of local file names; empty for any other drag.
    static QString GetFavorPath(const QMimeData* data);
    // The remote path of the one row dragged out of this button's own remote pane; empty otherwise.
    QString GetPromisedPath(const QMimeData* data, uint32_t* attrib) const;

    // Both ask for the name first; false when nothing was asked (a duplicate, or no pane).
    bool AddLocalFavor(const QString& path);
    bool AddRemoteFavor(const QString& path, uint32_t attrib);
    void AddFavorFolder();
    void ArrangeFavors();
    bool ValidateMenuItem(const QAction* item) const;
    // The right-click menu; null when it cannot be shown.
    QMenu* PopUpFavorMenu();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SetThemedImage(const char* name);
    bool AcceptsDrag(const QMimeData* data) const;
    void AskName(const QString& path, uint32_t attrib, bool local, const QString& typed,
                 const QString& suggested);
    static NFavoritesLink* Link();

    QPointer<NFileBrowser> iBrowser;
};
