#pragma once
// The main window's own images, painted once and registered by name: the tab button pieces, the main
// progress tiles, the stop and disconnect images, the computer icon and the path bar's pieces.

#include <QPixmap>
#include <QString>

// Safe to call more than once; later calls do nothing. Needs a QGuiApplication.
void RegisterWindowImages();
// A named image at its own size; a null pixmap when there is none.
QPixmap NamedPixmap(const QString& name);
