/*
 * Lines the register's answers up with the records of a batch, so that a caller can walk both
 * lists by one index. It first settles whether the answers name their records, then looks for an
 * answer to each record by id or by position and marks the ones it spends. Answers left unmarked
 * go to the log, and a single record without one turns the whole result into nullopt.
 */
#include "integration/handler/pairAnswers.h"

#include "integration/handler/PollLog.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

using polllog::logLine;

template <typename Item>
std::optional<QList<QVariantMap>> pairAnswers(const QList<Item *> &batch, const QList<QVariantMap> &answers,
                                              const QString &prefix)
{
    const QString sourceKey = QStringLiteral("sourceID");
    // One answer without an id sends the whole list to pairing by position. So does an empty list,
    // which all_of alone would accept.
    const bool byId = !answers.isEmpty() && std::all_of(answers.cbegin(), answers.cend(), [&](const QVariantMap &answer) {
        return !answer.value(sourceKey).toString().isEmpty();
    });
    QList<QVariantMap> paired;
    paired.reserve(batch.size());
    QStringList unanswered;
    QList<bool> used(answers.size(), false);
    if (byId) {
        QHash<QString, QList<qsizetype>> byName;
        for (qsizetype i = 0; i < answers.size(); ++i)
            byName[answers[i].value(sourceKey).toString()].append(i);
        QHash<QString, qsizetype> taken;
        for (const Item *item : batch) {
            const QString id = polllog::sourceId(item);
            const QList<qsizetype> candidates = byName.value(id);
            // Counts the answers already spent under this id, from 0. An id sent three times with
            // answers at 0 and 2 gets 0, then 2, then 2 again as the last candidate.
            qsizetype &next = taken[id];
            if (next < candidates.size()) {
                used[candidates[next]] = true;
                paired.append(answers[candidates[next++]]);
            } else if (!candidates.isEmpty()) {
                paired.append(answers[candidates.last()]);
            } else {
                unanswered << id;
            }
        }
    } else {
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (i < answers.size()) {
                used[i] = true;
                paired.append(answers[i]);
            } else {
                unanswered << polllog::sourceId(batch[i]);
            }
        }
    }
    for (qsizetype i = 0; i < answers.size(); ++i) {
        if (!used[i])
            logLine(prefix + polllog::handOverIndent + QStringLiteral("An answer for no record sent, left out: ")
                    + answers[i].value(QStringLiteral("responseMessage")).toString());
    }
    if (!unanswered.isEmpty()) {
        logLine(prefix
                + QStringLiteral("FAILED: The register answered %1 of %2 records; no answer for: %3")
                      .arg(batch.size() - unanswered.size())
                      .arg(batch.size())
                      .arg(polllog::namedIds(unanswered)));
        return std::nullopt;
    }
    // No record was skipped on the way here, so paired[i] answers batch[i].
    return paired;
}

template std::optional<QList<QVariantMap>>
pairAnswers<IntegrationItem>(const QList<IntegrationItem *> &, const QList<QVariantMap> &, const QString &);
template std::optional<QList<QVariantMap>>
pairAnswers<IntegrationInvoiceItem>(const QList<IntegrationInvoiceItem *> &, const QList<QVariantMap> &,
                                    const QString &);
