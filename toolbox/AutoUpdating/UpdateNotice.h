#pragma once

#include <QObject>
#include <QString>

// What the window says about updates beyond whether one waits: an update
// the feed offers that the program keeps back, and why. Empty when there is
// nothing to say.
class UpdateNotice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged FINAL)
public:
    using QObject::QObject;

    QString text() const { return m_text; }
    void setText(const QString &text);

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QString m_text;
};
