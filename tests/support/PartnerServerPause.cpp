#include "tests/support/PartnerServerPause.h"

#include "tests/support/Await.h"
#include "tests/support/MariaDbPartnerBed.h"

#include <QSemaphore>

#include <atomic>

namespace tvtest {

// Shared with the hook, which may still run on the step's thread when the
// pause goes.
struct PartnerServerPause::Gate {
    std::atomic_bool taken{false};
    QSemaphore inside;
    QSemaphore stopped;
};

PartnerServerPause::PartnerServerPause(MariaDbPartnerBed &bed, At at, const QString &marker)
    : m_bed(bed)
    , m_at(at)
    , m_gate(std::make_shared<Gate>())
{
    if (at == At::Connecting) {
        m_paused = m_bed.server().pause();
        return;
    }
    m_bed.hook().setOnStatement([gate = m_gate, marker](const QString &statement) {
        if ((!marker.isEmpty() && !statement.contains(marker)) || gate->taken.exchange(true))
            return;
        gate->inside.release();
        // Bounded, so that a test that failed before it stopped the server
        // does not hold the step for good.
        gate->stopped.tryAcquire(1, 30000);
    });
}

PartnerServerPause::~PartnerServerPause()
{
    m_bed.hook().setOnStatement({});
    m_gate->stopped.release();
    if (m_bed.server().isPaused())
        m_bed.server().resume();
}

bool PartnerServerPause::reached()
{
    if (m_at == At::Connecting)
        return m_paused;
    const std::shared_ptr<Gate> gate = m_gate;
    if (!waitUntil([&gate] { return gate->inside.available() == 1; }))
        return false;
    m_paused = m_bed.server().pause();
    gate->stopped.release();
    return m_paused;
}

bool PartnerServerPause::resume()
{
    return m_bed.server().resume();
}

} // namespace tvtest
