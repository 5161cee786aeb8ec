#pragma once

#include "cloud/pyxora/PYXC_LastEtlQueue_inner.h"
#include "cloud/pyxora/PYXC_LoginResponse.h"
#include "cloud/runtime/HttpRequestWorker.h"

#include <QList>
#include <QString>

// How the analytics client reads the end of an exchange: the error text its
// signals carry and the summaries built from reply bodies, on success and
// on failure alike.
namespace PyxoraCloud {

// The worker's own text, and on failure the reply body after it.
QString errorText(const restruntime::HttpRequestWorker *worker);

// A reply read as a truth value: false for an empty text, "0" and "false"
// in any letter case, true for anything else.
bool truthOf(const QString &text);

// The wanted uploads: one entry per element of the top-level array, valid
// or not; nothing when the text is not a JSON array.
QList<PYXC_LastEtlQueue_inner> latestUploadsOf(const QString &text);

// Declares the models that travel as signal arguments to the meta-type
// system under their full names.
void registerMetaTypes();

} // namespace PyxoraCloud
