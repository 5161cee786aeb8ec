#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace tvtest {

// Writes small FoxPro tables byte by byte, for what the dbf package cannot
// write: NULL bits (_NullFlags), text in blanks on both sides, and the
// exact version byte and code-page mark. Fields C (a QString written as
// Latin-1, or a QByteArray written as it is), N, D (a QDate), L, I and T
// (a QDateTime, its wall-clock time); no memos.
class DbfWriter
{
public:
    explicit DbfWriter(quint8 version = 0x30, quint8 codePageMark = 0x03);

    // A nullable field takes a NULL bit; a null value of any other field is
    // written blank.
    void addField(const QString &name, char type, int length, int decimals = 0, bool nullable = false);
    void addRecord(const QList<QVariant> &values, bool deleted = false);
    bool write(const QString &path) const;

private:
    struct Field {
        QString name;
        char type;
        int length;
        int decimals;
        bool nullable;
    };
    quint8 m_version;
    quint8 m_codePageMark;
    QList<Field> m_fields;
    QList<std::pair<QList<QVariant>, bool>> m_records;
};

} // namespace tvtest
