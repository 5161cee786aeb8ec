/*
 * Drives the X server's pointer and reads colours back from its screenshots. Hovering and clicking
 * first turn item coordinates into screen ones, and fail without a window or a usable display.
 * Taking a picture crops the window out of a screenshot and keeps both the crop and the window's
 * screen origin. Counting pixels works on that stored crop alone, so a picture must come first;
 * pictureShowing repeats the two until enough pixels match.
 */
#include "tests/support/ScreenPointer.h"

#include "tests/support/Screenshots.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>

#include <cstdlib>

namespace tvtest {

ScreenPointer::ScreenPointer(QObject *parent)
    : QObject(parent)
    , m_display(XDisplay::ofThisProcess())
{
}

ScreenPointer::~ScreenPointer() = default;

QString ScreenPointer::error() const
{
    return m_display->error();
}

std::optional<QPoint> ScreenPointer::onScreen(QQuickItem *item, qreal x, qreal y) const
{
    if (!item || !item->window() || !m_display->error().isEmpty())
        return std::nullopt;
    return item->mapToGlobal(QPointF(x, y)).toPoint();
}

bool ScreenPointer::hover(QQuickItem *item, qreal x, qreal y)
{
    const auto point = onScreen(item, x, y);
    return point && m_display->moveTo(*point);
}

bool ScreenPointer::click(QQuickItem *item, qreal x, qreal y)
{
    const auto point = onScreen(item, x, y);
    return point && m_display->clickAt(*point);
}

bool ScreenPointer::leave()
{
    const QImage screen = m_display->screenshot();
    if (screen.isNull())
        return false;
    // Pixels count from 0, so on a screen of 1920 by 1080 the pointer goes to (1919, 1079).
    return m_display->moveTo(QPoint(screen.width() - 1, screen.height() - 1));
}

QString ScreenPointer::picture(QQuickItem *item, const QString &name)
{
    // Dropped before anything can fail, so that pixelsNear then counts 0 instead of reading an
    // older picture.
    m_picture = QImage();
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window)
        return {};
    const QImage screen = m_display->screenshot();
    m_pictureOrigin = window->mapToGlobal(QPoint(0, 0));
    const QRect area(m_pictureOrigin, window->size());
    // A window reaching even partly past the screen gives no picture: copy() would fill the part
    // outside with pixels the screen never showed.
    if (screen.isNull() || !screen.rect().contains(area))
        return {};
    m_picture = screen.copy(area);
    return saveArtefact(m_picture, name);
}

int ScreenPointer::pixelsNear(QQuickItem *item, const QColor &colour, int tolerance) const
{
    if (!item || m_picture.isNull())
        return 0;
    // Taking off the window's origin turns screen coordinates into picture ones: an item at (130,
    // 250) in a window at (100, 200) starts at (30, 50). The item's place is read now but the
    // origin dates from the picture, so the window must not move in between. An item wholly
    // outside leaves an empty area and a count of 0.
    const QRect area = QRectF(item->mapToGlobal(QPointF(0, 0)), item->size())
                           .toAlignedRect()
                           .translated(-m_pictureOrigin)
                           .intersected(m_picture.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = m_picture.pixelColor(x, y);
            count += std::abs(pixel.red() - colour.red()) <= tolerance
                     && std::abs(pixel.green() - colour.green()) <= tolerance
                     && std::abs(pixel.blue() - colour.blue()) <= tolerance;
        }
    }
    return count;
}

QString ScreenPointer::pictureShowing(QQuickItem *item, const QString &name, QQuickItem *area, const QColor &colour,
                                     int tolerance, int wanted, int timeoutMs)
{
    QString saved;
    // Whether it came or not, the caller counts on the last picture and
    // says what it shows.
    [[maybe_unused]] const bool shown = QTest::qWaitFor(
        [&] {
            saved = picture(item, name);
            return pixelsNear(area, colour, tolerance) > wanted;
        },
        timeoutMs);
    return saved;
}

} // namespace tvtest
