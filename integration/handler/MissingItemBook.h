#pragma once

#include "integration/contract/tip/MissingItem.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

// Which records each partner named in a window and then did not return, since
// when, and which of them the polls gave up on.
//
// A record a partner leaves out may still come (a script being saved, an
// order being written), so the read that left it out is not whole and the
// last-update mark, which all partners share, stays before it. But a record
// that never comes (a voided script, an archived order) would hold the mark
// for every partner for good. So a record is waited for only as long as the
// bound: past it, it is given up, logged once by partner and id with its
// reason, and the reads that leave it out count as whole again. Should it turn
// up in a later window after all, it goes to the register as any other.
//
// What a partner's polls wait for or gave up is its cause, shown to the
// pharmacy until a read of that partner and kind leaves nothing out.
//
// Main thread only. Kept in memory: a restart waits the bound again.
class MissingItemBook : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Scripts, Invoices };
    using Clock = std::function<QDateTime()>;

    static constexpr std::chrono::milliseconds defaultBound{std::chrono::hours(4)};

    // An empty clock is the system's.
    explicit MissingItemBook(std::chrono::milliseconds bound = defaultBound, Clock clock = {},
                             QObject *parent = nullptr);

    std::chrono::milliseconds bound() const { return m_bound; }
    // Applies to the records already waited for too.
    void setBound(std::chrono::milliseconds bound);

    // A read of the partner's records of the kind that was whole but for
    // `missing`. Returns the records still waited for: while any is left,
    // the read is not whole. A record is waited for from the first read that
    // left it out; past the bound it is given up. An empty list is a read
    // that left nothing out: the partner's waits of that kind end, and its
    // cause goes with them.
    tip::MissingItems leftOut(const QString &partner, Kind kind, const tip::MissingItems &missing);

    // What the partner's polls wait for and what they gave up, for the
    // pharmacy; empty when its last reads of both kinds left nothing out.
    QString cause(const QString &partner) const;

Q_SIGNALS:
    void causeChanged(const QString &partner);

private:
    struct Entry {
        QString reason;
        QDateTime since;
        bool givenUp = false;
    };
    // By source id.
    using Entries = QHash<QString, Entry>;

    static QString key(const QString &partner, Kind kind);
    QDateTime now() const;

    std::chrono::milliseconds m_bound;
    Clock m_clock;
    QHash<QString, Entries> m_entries;
};
