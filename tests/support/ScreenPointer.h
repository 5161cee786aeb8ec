#pragma once

#include "tests/support/XDisplay.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

class QQuickItem;

namespace tvtest {

// The real pointer of the X server the test's own windows are on, moved
// with xdotool: a window gets the events a user's hand gives it (entering,
// hovering, pressing), not ones made up inside the test. Pictures of a
// window are read from the X server as it shows them, tool tips and other
// popups included, and kept as artefacts. Usable from C++ and, as a context
// property, from Qt Quick Tests. Every step reports whether it worked.
class ScreenPointer : public QObject
{
    Q_OBJECT

public:
    explicit ScreenPointer(QObject *parent = nullptr);
    ~ScreenPointer() override;

    // Empty when the X server can be driven; else why not.
    Q_INVOKABLE QString error() const;

    // Moves the pointer to the point (x, y) of the item, in the item's own
    // coordinates; clicks there with the left button. Each returns once the
    // X server has the events; the window may get them later, so a test
    // waits for what they bring about, never for a state that held before.
    Q_INVOKABLE bool hover(QQuickItem *item, qreal x, qreal y);
    Q_INVOKABLE bool click(QQuickItem *item, qreal x, qreal y);
    // Moves the pointer to the screen's far corner, off the test's windows.
    Q_INVOKABLE bool leave();

    // The item's window as the screen shows it now, kept as the artefact
    // "<name>.png"; its path, empty when no picture could be taken.
    Q_INVOKABLE QString picture(QQuickItem *item, const QString &name);
    // How many pixels of the item's area on the last picture lie within
    // `tolerance` of the colour in each of red, green and blue.
    Q_INVOKABLE int pixelsNear(QQuickItem *item, const QColor &colour, int tolerance) const;
    // Takes pictures as picture() does until `area` holds more than `wanted`
    // pixels near the colour on one, for at most timeoutMs: the X server
    // shows what the scene holds a frame or more later, and later still on
    // a loaded machine. The last picture is kept; its path, empty when none
    // could be taken.
    Q_INVOKABLE QString pictureShowing(QQuickItem *item, const QString &name, QQuickItem *area, const QColor &colour,
                                       int tolerance, int wanted, int timeoutMs);

    QImage lastPicture() const { return m_picture; }

private:
    std::optional<QPoint> onScreen(QQuickItem *item, qreal x, qreal y) const;

    std::unique_ptr<XDisplay> m_display;
    QImage m_picture;
    QPoint m_pictureOrigin;
};

} // namespace tvtest
