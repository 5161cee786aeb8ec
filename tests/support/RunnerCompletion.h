#pragma once

#include "tests/support/Await.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace tvtest {

// What a runner reported in its completion signal (a list of records it
// hands over and a success flag): the records, owned here and deleted with
// the last copy, the flag, and how many times it was emitted.
template<typename Record>
struct RunnerOutcome {
    QList<std::shared_ptr<Record>> records{};
    bool ok = false;
    int emitted = 0;
};

// Listens to a runner's completion signal from construction on.
template<typename Runner, typename Record>
class RunnerCompletion
{
public:
    using Signal = void (Runner::*)(QList<Record *>, bool);

    RunnerCompletion(Runner &runner, Signal signal)
    {
        QObject::connect(&runner, signal, &m_context, [this](const QList<Record *> &records, bool ok) {
            for (Record *record : records)
                m_outcome.records << std::shared_ptr<Record>(record);
            m_outcome.ok = ok;
            ++m_outcome.emitted;
        });
    }

    // The first report, once it has come; empty when none came in time. A
    // second one queued meanwhile is counted too.
    std::optional<RunnerOutcome<Record>> wait()
    {
        if (!waitUntil([this] { return m_outcome.emitted > 0; }))
            return std::nullopt;
        QTest::qWait(0);
        return m_outcome;
    }

    int emittedSoFar() const { return m_outcome.emitted; }

private:
    RunnerOutcome<Record> m_outcome;
    QObject m_context;
};

} // namespace tvtest
