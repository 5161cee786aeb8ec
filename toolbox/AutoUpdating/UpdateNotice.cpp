/*
 * Stores the notice text and signals only when it differs.
 */
#include "toolbox/AutoUpdating/UpdateNotice.h"

void UpdateNotice::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged(text);
}
