#pragma once

#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>

#include <chrono>

// Makes what QML creates in the background (the window's page, which its
// loader makes asynchronously) on the main thread in slices of a given
// length, one after the other while something is left to make, with a turn
// of the event loop in between: input, timers and a window's frames are
// served between two slices, and no slice holds the main thread much longer
// than its length (one object is made whole).
//
// The window's own controller makes objects for two thirds of a frame and
// then leaves the main thread idle on a timer for as long again, so a page
// that takes 80 ms of the main thread is ready some 40 ms after that, on an
// otherwise idle main thread. Set on the engine before it loads a window,
// this one is used instead.
class SlicedIncubationController : public QObject, public QQmlIncubationController
{
    Q_OBJECT

public:
    explicit SlicedIncubationController(std::chrono::milliseconds slice, QObject *parent = nullptr);

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    void incubateSlice();

    const std::chrono::milliseconds m_slice;
    // Fires in the event loop's next turn, once what waited is served.
    QTimer m_nextSlice;
};
