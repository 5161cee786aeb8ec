/*
 * Takes a window's picture from its screen, judges pictures pixel by pixel and stores them as PNG
 * files. The functions share no state: each works on the picture it is given, and a null picture
 * counts as blank and as showing no rendering.
 */
#include "tests/support/Screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

namespace tvtest {

QImage windowImage(QWindow *window)
{
    if (!window || !window->screen())
        return {};
    return window->screen()->grabWindow(window->winId()).toImage();
}

bool isBlank(const QImage &image)
{
    if (image.isNull())
        return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

bool showsRendering(const QImage &onScreen, const QImage &rendered)
{
    if (onScreen.isNull() || onScreen.size() != rendered.size())
        return false;
    // One common format without alpha, so that equal colours compare equal however each picture
    // was stored.
    const QImage a = onScreen.convertToFormat(QImage::Format_RGB32);
    const QImage b = rendered.convertToFormat(QImage::Format_RGB32);
    qint64 alike = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            alike += a.pixel(x, y) == b.pixel(x, y);
    }
    // 95 percent in whole numbers: of 200 by 100 pixels, 19000 must be alike (1900000 on both
    // sides). The 64-bit type keeps the products from overflowing on large pictures.
    return alike * 100 >= qint64(a.width()) * a.height() * 95;
}

int pixelsOf(const QImage &image, const QRect &area, const QColor &colour)
{
    // Clipped, since pixelColor() must not be asked for a point outside the picture.
    const QRect inside = area.intersected(image.rect());
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += image.pixelColor(x, y) == colour;
    }
    return count;
}

QString saveArtefact(const QImage &image, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts/")
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    // mkpath() also succeeds when the folder exists already; a picture of the same name is
    // overwritten.
    if (!QDir().mkpath(folder) || !image.save(path, "PNG"))
        return {};
    return path;
}

} // namespace tvtest
