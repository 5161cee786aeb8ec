#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tvtest {

// The verdict of a ledger run on its records, given one at a time: whether
// the register holds each as its partner last returned it, and how many
// deliveries it took to get there; and whether the run met every kind of
// fault it was to meet. It keeps only its figures and the records it found
// wrong, so that a long run need not hold every record at once.
class LedgerJudge
{
public:
    // One record, in the register's own field names (the SQL register's
    // arguments, the cloud's posting).
    struct Record {
        QString key;
        // Every field the register stores of the record, as its partner last
        // returned it (of copies that differ under its id, the last).
        QJsonObject returned;
        // What the register was first given of it, and what it holds now
        // (its last delivery).
        QJsonObject first;
        QJsonObject held;
        int deliveries = 0;
        // Deliveries that gave the register other content of the record than
        // the one before.
        int contentChanges = 0;
        // Reads that returned the record otherwise than its partner returned
        // it before (of copies that differ, the first read that returned
        // them): each calls for one such delivery.
        int partnerChanges = 0;
        // Deliveries that sent again, unchanged, what the register had stored
        // in a hand-off it then failed.
        int lostResends = 0;
        // Deliveries the polls a terminal asked for made: each may send it
        // again, as the terminal asked.
        int terminalSends = 0;
        // What the hand-offs that delivered the record said besides it (the
        // SQL register's IgnoreRemoved, a posting's fields beside its list):
        // by field, every value any of them gave. The first and the last
        // are in `first` and `held` too; each must be as `returned` has it,
        // which says what the run's polls asked for.
        QJsonObject handOff;
    };

    // A stretch of a run: from one moment to another, the end invalid while
    // it lasts.
    struct Span {
        QDateTime from;
        QDateTime to;
    };

    // The deliveries a record may take on average, the sends its partner's
    // changes call for, the re-sends of failed hand-offs and the sends the
    // terminals asked for left out.
    static constexpr double perRecordGoal = 1.05;
    // And the most any one record may take, counted alike: the runs' worst
    // record took three. One sent at every poll takes as many deliveries
    // as there were polls, which the average over thousands of others hides.
    static constexpr int mostDeliveriesGoal = 5;

    void judge(const Record &record);
    // The kinds of fault the run was to meet, and how often it met each: a
    // run that met one not at all has not shown what the agent does in it,
    // and does not meet its goals.
    void judgeFaults(const QStringList &kinds, const QMap<QString, int> &met);

    // A record its partner never returns is given up once a wait, and
    // waited for once while the polls from the mark name it. Only a
    // terminal's poll over a window the mark has passed names it again once
    // the agent let it go, and that begins a wait of its own: `waitsGivenUp`
    // are the moments each give-up in the agent's log says its wait began,
    // in the log's order. Empty when they are as they should be, else the
    // problem.
    static QString giveUpsProblem(const QString &source, const QList<QDateTime> &waitsGivenUp,
                                  std::chrono::milliseconds bound, const QList<Span> &terminalPolls);

    int records() const { return m_records; }
    int deliveries() const { return m_deliveries; }
    // Deliveries counted as the sends a change at a partner called for.
    int changeSends() const { return m_changeSends; }
    int lostResends() const { return m_lostResends; }
    // Deliveries counted as sends a terminal asked for.
    int askedSends() const { return m_askedSends; }
    // Deliveries a record, the change sends, the lost re-sends and the sends
    // terminals asked for left out: at most, and on average.
    int mostDeliveries() const { return m_mostDeliveries; }
    double perRecord() const;
    // Both goals: the average, and the most of one record.
    bool perRecordMet() const { return perRecord() <= perRecordGoal && m_mostDeliveries <= mostDeliveriesGoal; }
    // Records whose content in the register is not what their partner last
    // returned; each is named among the problems with its fields.
    int differing() const { return m_differing; }
    QStringList faultKindsNotMet() const { return m_faultKindsNotMet; }
    // Every goal: no record differing, the deliveries a record, every kind of
    // fault met.
    bool goalsMet() const { return m_differing == 0 && perRecordMet() && m_faultKindsNotMet.isEmpty(); }
    QStringList problems() const { return m_problems; }

private:
    int m_records = 0;
    int m_deliveries = 0;
    int m_changeSends = 0;
    int m_lostResends = 0;
    int m_askedSends = 0;
    int m_mostDeliveries = 0;
    int m_differing = 0;
    QStringList m_faultKindsNotMet;
    QStringList m_problems;
};

} // namespace tvtest
