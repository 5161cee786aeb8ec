#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QWindow;

namespace tvtest {

// Pictures of windows as the X server shows them, kept as test artefacts.

// The window's contents as they are on the screen now; null when the
// window is not on one.
QImage windowImage(QWindow *window);

// True for a null picture and for one of a single colour (a window mapped
// but not painted yet).
bool isBlank(const QImage &image);

// True when a picture taken from the screen shows what the window draws
// itself (nearly all pixels alike): a window mapped but not drawn yet shows
// whatever was beneath it.
bool showsRendering(const QImage &onScreen, const QImage &rendered);

// How many pixels of the area have exactly that colour.
int pixelsOf(const QImage &image, const QRect &area, const QColor &colour);

// Saves the picture as "<name>.png" in the folder "artefacts/<test program>"
// beside the test program, and returns its path; empty when it cannot.
QString saveArtefact(const QImage &image, const QString &name);

} // namespace tvtest
