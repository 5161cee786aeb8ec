#pragma once

#include <QByteArray>
#include <QString>

namespace zapi {

// The token of a login answer ({"token": "..."}); empty when the answer is
// not a JSON object holding a non-empty text there. Without a token every
// later request would go out as "Bearer " alone: that is no login.
QString loginToken(const QByteArray &answer);

} // namespace zapi
