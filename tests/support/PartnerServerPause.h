#pragma once

#include <QString>

#include <memory>

namespace tvtest {

class MariaDbPartnerBed;

// The bed's server stood still (MariaDbServer::pause) under a partner's
// step, at one of two moments: as the step connects (stopped before the
// step starts), or once the step's statement has gone out (the step held at
// the bed's hook, on its own thread, until the server stands still).
// MariaDB's driver then keeps neither its login time-out nor the statement
// time-out. The server runs again by resume(), or another thread's, and
// when this goes at the latest; a step held at the hook goes on then too.
class PartnerServerPause
{
public:
    enum class At { Connecting, Statement };

    // Made before the step starts. At::Statement waits for the first
    // statement that holds `marker` (any statement when it is empty).
    PartnerServerPause(MariaDbPartnerBed &bed, At at, const QString &marker = QString());
    ~PartnerServerPause();
    PartnerServerPause(const PartnerServerPause &) = delete;
    PartnerServerPause &operator=(const PartnerServerPause &) = delete;

    // Once the step has started: true when the server stands still and the
    // step has got where it was to meet it (at once for At::Connecting).
    // Bounded; the event loop runs meanwhile.
    bool reached();
    bool resume();

private:
    struct Gate;
    MariaDbPartnerBed &m_bed;
    At m_at;
    std::shared_ptr<Gate> m_gate;
    bool m_paused = false;
};

} // namespace tvtest
