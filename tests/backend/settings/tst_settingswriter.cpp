// Settings written off the caller's thread: every value reaches the file, in
// the order given, the last value of a key given twice winning; the settings
// objects of the process read it once written; and what is still queued when
// the writer goes is written before it has gone.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/SettingsWriter.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QString fileText()
{
    QFile file(tv::settings::open()->fileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestSettingsWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { tv::settings::open()->clear(); }

    void valuesReachTheFile()
    {
        tv::settings::SettingsWriter writer;
        writer.setValue(QStringLiteral("Integration/a"), 1);
        writer.setValue(QStringLiteral("Integration/b"), QStringLiteral("two"));
        writer.setValue(QStringLiteral("Integration/a"), 3);
        QVERIFY(writer.waitForWritten(20s));
        const auto settings = tv::settings::open();
        QCOMPARE(settings->value(QStringLiteral("Integration/a")).toInt(), 3);
        QCOMPARE(settings->value(QStringLiteral("Integration/b")).toString(), QStringLiteral("two"));
        const QString text = fileText();
        QVERIFY2(text.contains(QStringLiteral("a=3")) && text.contains(QStringLiteral("b=two")), qPrintable(text));
    }

    // The last of many values given in a row is the one kept, also when the
    // writer goes before it got to them.
    void whatIsQueuedIsWrittenBeforeTheWriterGoes()
    {
        {
            tv::settings::SettingsWriter writer;
            for (int value = 1; value <= 500; ++value)
                writer.setValue(QStringLiteral("Integration/mark"), value);
        }
        QCOMPARE(tv::settings::open()->value(QStringLiteral("Integration/mark")).toInt(), 500);
        QVERIFY2(fileText().contains(QStringLiteral("mark=500")), qPrintable(fileText()));
    }

    // A key written here leaves the other keys of the file as they were,
    // also those another settings object changed meanwhile.
    void otherKeysStay()
    {
        tv::settings::open()->setValue(QStringLiteral("Integration/kept"), QStringLiteral("yes"));
        tv::settings::SettingsWriter writer;
        writer.setValue(QStringLiteral("Integration/mark"), 7);
        tv::settings::open()->setValue(QStringLiteral("Integration/later"), QStringLiteral("also"));
        QVERIFY(writer.waitForWritten(20s));
        const auto settings = tv::settings::open();
        QCOMPARE(settings->value(QStringLiteral("Integration/kept")).toString(), QStringLiteral("yes"));
        QCOMPARE(settings->value(QStringLiteral("Integration/later")).toString(), QStringLiteral("also"));
        QCOMPARE(settings->value(QStringLiteral("Integration/mark")).toInt(), 7);
    }
};

TV_TEST_MAIN(TestSettingsWriter)
#include "tst_settingswriter.moc"
