#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class IntegrationInvoiceItem;
class IntegrationItem;

// The register's answer to each record of a batch, in the batch's order.
// Answers that name their record (the cloud's do, under "sourceID") are
// paired by its source id, whatever their order; others by position. A
// record without an answer was never confirmed by the register: the batch
// fails (nullopt, logged under `prefix`), so that the mark stays before it
// and the next poll sends it again. An answer for a record not sent is
// logged and left out.
//
// A source id sent twice in one batch takes its answers in turn; a register
// that answers such an id fewer times (once: it keeps one record under it)
// has confirmed every copy with its last answer.
template <typename Item>
std::optional<QList<QVariantMap>> pairAnswers(const QList<Item *> &batch, const QList<QVariantMap> &answers,
                                              const QString &prefix);

extern template std::optional<QList<QVariantMap>>
pairAnswers<IntegrationItem>(const QList<IntegrationItem *> &, const QList<QVariantMap> &, const QString &);
extern template std::optional<QList<QVariantMap>>
pairAnswers<IntegrationInvoiceItem>(const QList<IntegrationInvoiceItem *> &, const QList<QVariantMap> &,
                                    const QString &);
