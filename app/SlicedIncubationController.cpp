/*
 * Runs QML incubation as a chain of zero-interval, single-shot timer turns that ends once nothing
 * is left incubating.
 */
#include "app/SlicedIncubationController.h"

SlicedIncubationController::SlicedIncubationController(std::chrono::milliseconds slice, QObject *parent)
    : QObject(parent)
    , m_slice(slice)
{
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_nextSlice, &QTimer::timeout, this, &SlicedIncubationController::incubateSlice);
}

void SlicedIncubationController::incubatingObjectCountChanged(int count)
{
    // A slice already due also covers objects added meanwhile.
    if (count > 0 && !m_nextSlice.isActive())
        m_nextSlice.start();
}

void SlicedIncubationController::incubateSlice()
{
    incubateFor(int(m_slice.count()));
    if (incubatingObjectCount() > 0)
        m_nextSlice.start();
}
