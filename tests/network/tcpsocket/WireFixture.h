#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest/QTest>

// The exact bytes of the LAN wire format, kept as files in wire/ (which also
// seed the link reader's fuzz corpus). compare() checks bytes whole and shows
// both sides in hexadecimal, with where they part, when they differ.
namespace wire {

inline QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TV_WIRE_DIR "/%1").arg(QLatin1StringView(name)));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing wire fixture %s", name);
    return file.readAll();
}

inline bool compare(const QByteArray &actual, const QByteArray &expected, const char *what)
{
    if (actual == expected)
        return true;
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    qWarning("%s differs from byte %lld on\n  actual:   %s\n  expected: %s", what, qlonglong(at),
             actual.toHex(' ').constData(), expected.toHex(' ').constData());
    return false;
}

} // namespace wire

#define COMPARE_WIRE(actual, fixtureName) QVERIFY(wire::compare((actual), wire::fixture(fixtureName), fixtureName))
