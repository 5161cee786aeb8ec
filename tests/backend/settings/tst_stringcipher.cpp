// Enciphered settings values: agreement with OpenSSL's AES-256-CBC, the
// forgiving decipher, and the PXSettings properties over the real INI file.
#include "tests/support/TestMain.h"
#include "backend/crypto/Aes.h"
#include "backend/settings/StringCipher.h"
#include "backend/settings/PXSettings.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>

namespace {

// What OpenSSL makes of the text under the key and vector in use.
QString opensslEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    QProcess openssl;
    // -K and -iv take the raw key and vector in hex, so no password derivation or random salt
    // comes in and the same text gives the same output each time. The cipher named here takes a
    // 32-byte key.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
                   QString::fromLatin1(key.toHex()), QStringLiteral("-iv"), QString::fromLatin1(iv.toHex())});
    // Failures come back as text in angle brackets. That can never equal a hex string, so the
    // caller's QCOMPARE fails and prints the reason.
    if (!openssl.waitForStarted(10000))
        return QStringLiteral("<openssl did not start: %1>").arg(openssl.errorString());
    openssl.write(plain);
    // openssl enciphers until its input ends. Without closing the channel it would wait for more,
    // and waitForFinished would run into its timeout.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
        return QStringLiteral("<openssl failed: %1>").arg(QString::fromLocal8Bit(openssl.readAllStandardError()));
    return QString::fromLatin1(openssl.readAllStandardOutput().toHex().toUpper());
}

// A ciphertext whose deciphered last block is exactly `lastBlock`.
QString cipherWithLastBlock(const QByteArray &lastBlock)
{
    const auto &[key, iv] = cipher::secrets();
    // The output has room for exactly the one block that goes in, with no padding added by the
    // cipher. The last bytes of lastBlock are therefore what decryptString takes for the padding,
    // which lets a test choose them, right or wrong.
    QByteArray out(16, '\0');
    aes::aesCbcEncrypt(reinterpret_cast<const std::uint8_t *>(lastBlock.constData()), 16,
                       reinterpret_cast<const std::uint8_t *>(key.constData()), std::size_t(key.size()),
                       reinterpret_cast<const std::uint8_t *>(iv.constData()),
                       reinterpret_cast<std::uint8_t *>(out.data()), 16, false);
    return QString::fromLatin1(out.toHex().toUpper());
}

// Shows the INI file as it is stored, past the enciphering that PXSettings does. A test writes
// hand-made values through it and checks what PXSettings left behind. The unnamed object is built
// straight in the caller, as QSettings cannot be copied.
QSettings rawSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tolvane Technology"),
                     QStringLiteral("Quellmark"));
}

} // namespace

// The cipher is first held against the openssl program, then its deciphering is fed damaged input,
// and last PXSettings is run over a real INI file using the same two functions. The settings file
// and the cipher's environment variables outlive a single test: init() removes the file before
// each test function and data row, and the test that changes the variables puts their values back
// itself.
class TestStringCipher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QFile::remove(tvtest::TestEnvironment::instance()->settingsFile());
    }

    void agreesWithOpenssl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        // The lengths 15, 16 and 17 lie around the block size, where the padding shrinks to one
        // byte, grows to a whole block, and then spills into a second block.
        QTest::newRow("15 bytes") << QStringLiteral("123456789012345");
        QTest::newRow("16 bytes") << QStringLiteral("1234567890123456");
        QTest::newRow("17 bytes") << QStringLiteral("12345678901234567");
        QTest::newRow("address") << QStringLiteral("127.0.0.1");
        QTest::newRow("password with specials") << QStringLiteral("Vq3&mRt8!Lw2z;{}=");
        QTest::newRow("non-ASCII") << QStringLiteral("Zoë Ångström – 薬局 💊");
    }

    void agreesWithOpenssl()
    {
        QFETCH(QString, text);
        const QByteArray utf8 = text.toUtf8();
        const QString stored = encryptString(text);
        // Padding always adds between 1 and 16 bytes, and each byte becomes two hex digits. An
        // empty text or 15 bytes give 32 digits; 16 bytes give 64, as a full block of padding
        // follows. The length counted is that of the UTF-8 bytes, not of the QString, which
        // differs for the non-ASCII row.
        QCOMPARE(stored.size(), 32 * (utf8.size() / 16 + 1));
        QCOMPARE(stored, opensslEncrypt(utf8, cipher::secrets().key, cipher::secrets().iv));
        QCOMPARE(stored, stored.toUpper());
        QCOMPARE(encryptString(text), stored); // one vector for all: equal texts, equal values
        QCOMPARE(decryptString(stored), text);
    }

    void usesTheKnownKeyUnlessConfigured()
    {
        // Run twice by CTest: once plain, once with TV_CIPHER_KEY/TV_CIPHER_IV set.
        const QByteArray key = qEnvironmentVariableIsSet("TV_CIPHER_KEY") ? qgetenv("TV_CIPHER_KEY")
                                                                        : QByteArray("A7B2C9E0D8F1A3B6C7D2E9F0A1B8C5D4");
        const QByteArray iv = qEnvironmentVariableIsSet("TV_CIPHER_IV") ? qgetenv("TV_CIPHER_IV")
                                                                      : QByteArray("B1E4A92C5E18A6C2");
        // The expected values are worked out here from the environment, not taken from secrets(),
        // so a wrong source for the key or vector is noticed.
        QCOMPARE(cipher::secrets().key, key);
        QCOMPARE(cipher::secrets().iv, iv);
        QCOMPARE(encryptString(u"pharmusr"), opensslEncrypt("pharmusr", key, iv));
    }

    // Where the configuration comes from, and what happens to a value of the
    // wrong size: an error that names the setting, never a quiet fallback to
    // the built-in key (values written under it would read as empty later).
    void loadsConfiguredSecrets_data()
    {
        QTest::addColumn<QByteArray>("environmentKey");
        QTest::addColumn<QByteArray>("environmentIv");
        QTest::addColumn<QString>("systemKey");
        QTest::addColumn<QString>("systemIv");
        QTest::addColumn<QByteArray>("expectedKey");
        QTest::addColumn<QByteArray>("expectedIv");
        QTest::addColumn<QString>("error");
        const QByteArray defKey("A7B2C9E0D8F1A3B6C7D2E9F0A1B8C5D4");
        const QByteArray defIv("B1E4A92C5E18A6C2");
        const QByteArray otherKey("0123456789abcdef0123456789abcdef");
        const QByteArray otherIv("fedcba9876543210");
        // Sixteen bytes are a valid key length too; 16, 24 and 32 are accepted.
        const QByteArray shortKey("0123456789abcdef");
        // The row sets both variables to empty strings, so an empty variable counts as not
        // configured and the built-in pair applies.
        QTest::newRow("nothing configured") << QByteArray() << QByteArray() << QString() << QString() << defKey << defIv
                                            << QString();
        QTest::newRow("environment") << otherKey << otherIv << QString() << QString() << otherKey << otherIv << QString();
        QTest::newRow("system-wide settings") << QByteArray() << QByteArray() << QString::fromLatin1(shortKey)
                                              << QString::fromLatin1(otherIv) << shortKey << otherIv << QString();
        // Key and vector are resolved separately: the key comes from the environment, and the
        // vector, empty there, from the system-wide settings.
        QTest::newRow("environment before system-wide settings")
            << otherKey << QByteArray() << QString::fromLatin1(shortKey) << QString::fromLatin1(otherIv) << otherKey
            << otherIv << QString();
        // In the error rows the expected key and vector stay empty and are not compared; only the
        // message is.
        QTest::newRow("key of wrong size in the environment")
            << QByteArray("short") << otherIv << QString() << QString() << QByteArray() << QByteArray()
            << QStringLiteral("The settings cipher key (TV_CIPHER_KEY) must be 16, 24 or 32 bytes long, not 5.");
        // The setting is taken as plain characters, not as hex digits, so "0123" counts as 4
        // bytes.
        QTest::newRow("vector of wrong size in the system-wide settings")
            << otherKey << QByteArray() << QString() << QStringLiteral("0123") << QByteArray() << QByteArray()
            << QStringLiteral("The settings cipher vector (Cipher/iv in the system-wide settings) must be 16 bytes long, not 4.");
    }

    void loadsConfiguredSecrets()
    {
        QFETCH(QByteArray, environmentKey);
        QFETCH(QByteArray, environmentIv);
        QFETCH(QString, systemKey);
        QFETCH(QString, systemIv);
        QFETCH(QByteArray, expectedKey);
        QFETCH(QByteArray, expectedIv);
        QFETCH(QString, error);

        const QByteArray savedKey = qgetenv("TV_CIPHER_KEY");
        const QByteArray savedIv = qgetenv("TV_CIPHER_IV");
        // QCOMPARE and QVERIFY leave the function at once when they fail. The guard runs on that
        // path as well, so a failing row does not leave its key or its system-wide settings to the
        // tests after it.
        auto restore = qScopeGuard([&] {
            qputenv("TV_CIPHER_KEY", savedKey);
            qputenv("TV_CIPHER_IV", savedIv);
            QSettings system(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Tolvane Technology"),
                             QStringLiteral("Quellmark"));
            system.clear();
        });
        qputenv("TV_CIPHER_KEY", environmentKey);
        qputenv("TV_CIPHER_IV", environmentIv);
        {
            // The inner block ends the life of this object before loadSecrets() runs, and its
            // destructor writes pending changes to the file.
            QSettings system(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Tolvane Technology"),
                             QStringLiteral("Quellmark"));
            system.clear();
            // An empty column means the key is absent from the file, not stored as an empty value.
            if (!systemKey.isEmpty())
                system.setValue(QStringLiteral("Cipher/key"), systemKey);
            if (!systemIv.isEmpty())
                system.setValue(QStringLiteral("Cipher/iv"), systemIv);
        }

        // loadSecrets() has to read the configuration anew at each call, since every row changes
        // it within the same process.
        const auto loaded = cipher::loadSecrets();
        if (error.isEmpty()) {
            QVERIFY2(loaded.has_value(), qPrintable(loaded.error()));
            QCOMPARE(loaded->key, expectedKey);
            QCOMPARE(loaded->iv, expectedIv);
        } else {
            QVERIFY(!loaded.has_value());
            QCOMPARE(loaded.error(), error);
        }
    }

    void decipherIsForgiving_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        const QString hello = encryptString(u"hello");
        const QString longer = encryptString(u"a value longer than one block");
        QTest::newRow("empty input") << QString() << QString();
        QTest::newRow("upper-case hex") << hello << QStringLiteral("hello");
        QTest::newRow("lower-case hex") << hello.toLower() << QStringLiteral("hello");
        // The foreign characters split the hex text after its eighth digit; skipping them joins
        // the two parts again.
        QTest::newRow("non-hex characters are skipped") << hello.left(8) + QStringLiteral(" -\n") + hello.mid(8)
                                                        << QStringLiteral("hello");
        // The dots are skipped and 127001 remains: three bytes, which is no whole block, so the
        // result is empty.
        QTest::newRow("plain address written by hand") << QStringLiteral("127.0.0.1") << QString();
        // The letters c and a still count as hex digits and make one byte, again too short for a
        // block.
        QTest::newRow("plain word without hex digits") << QStringLiteral("localhost") << QString();
        // Thirty digits are 15 bytes, one short of a block.
        QTest::newRow("cut short: not a block multiple") << hello.left(30) << QString();
        // The text has 29 bytes and fills two blocks with its padding. The first block alone
        // deciphers to "a value longer t", and its last byte, the letter t, is far above 16 and no
        // valid padding length.
        QTest::newRow("last block dropped: padding check fails") << longer.left(32) << QString();
        // The last byte gives the number of padding bytes and must lie between 1 and 16. This row
        // and the next take the values just outside, 0 and 17.
        QTest::newRow("last byte 0") << cipherWithLastBlock(QByteArray(15, 'a') + '\0') << QString();
        QTest::newRow("last byte above 16") << cipherWithLastBlock(QByteArray(15, 'a') + '\x11') << QString();
        // The last byte asks for three bytes of value 3, but the third from the end is 1. The
        // length 16 is given to QByteArray explicitly so that the block is sure to be whole.
        QTest::newRow("padding bytes disagree") << cipherWithLastBlock(QByteArray("abcdefghijklm\x01\x03\x03", 16))
                                                << QString();
        QTest::newRow("valid hand-made padding") << cipherWithLastBlock(QByteArray("abcdefghijklm\x03\x03\x03", 16))
                                                 << QStringLiteral("abcdefghijklm");
    }

    void decipherIsForgiving()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // Input that cannot be deciphered gives an empty string and no error, so a caller cannot
        // tell it from an enciphered empty text.
        QCOMPARE(decryptString(stored), expected);
    }

    // The stored values on disk (also the fuzzer's seeds), written by
    // OpenSSL under the known key and vector.
    void readsStoredValueFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one block") << QStringLiteral("hello.txt") << QStringLiteral("hello");
        QTest::newRow("address") << QStringLiteral("address.txt") << QStringLiteral("127.0.0.1");
        // Sixteen bytes of text fill a block, so the file holds a second one made of padding
        // alone.
        QTest::newRow("a whole block of padding") << QStringLiteral("full_block.txt")
                                                  << QStringLiteral("1234567890123456");
        QTest::newRow("two blocks") << QStringLiteral("two_blocks.txt")
                                    << QStringLiteral("a value longer than one block");
        QTest::newRow("non-ASCII") << QStringLiteral("non_ascii.txt")
                                   << QStringLiteral("Zoë Ångström – 薬局 💊");
    }

    void readsStoredValueFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFile stored(QStringLiteral(TV_STORED_DIR "/") + file);
        QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(stored.errorString()));
        const QString value = QString::fromLatin1(stored.readAll());
        QCOMPARE(decryptString(value), expected);
        // The comparison takes in the whole file, so a stored file must be upper-case hex with
        // nothing after it, not even a line break.
        QCOMPARE(encryptString(expected), value);
    }

    void settingsDefaultsAndUndecipherableValues_data()
    {
        QTest::addColumn<QVariant>("storedIp");   // invalid: key absent
        QTest::addColumn<QVariant>("storedPort");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        // Only the port has a visible default: with the key absent it reads "1431", while the
        // address reads empty.
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QString() << QStringLiteral("1431");
        QTest::newRow("both enciphered") << QVariant(encryptString(u"10.0.0.5")) << QVariant(encryptString(u"1433"))
                                         << QStringLiteral("10.0.0.5") << QStringLiteral("1433");
        // A plain "1433" is valid hex but only two bytes long. The key exists, so the port reads
        // empty and does not go back to 1431.
        QTest::newRow("plain values written by hand read empty")
            << QVariant(QStringLiteral("127.0.0.1")) << QVariant(QStringLiteral("1433")) << QString() << QString();
        // QVariant(QString()) is valid although its string is empty, so the key is written. The
        // default depends on whether the key is there, not on its content.
        QTest::newRow("empty stored port is not the default") << QVariant() << QVariant(QString()) << QString() << QString();
    }

    void settingsDefaultsAndUndecipherableValues()
    {
        QFETCH(QVariant, storedIp);
        QFETCH(QVariant, storedPort);
        QFETCH(QString, ip);
        QFETCH(QString, port);
        {
            // The block makes sure the raw object is gone, and its values written, before
            // PXSettings reads the file.
            QSettings raw = rawSettings();
            if (storedIp.isValid())
                raw.setValue(QStringLiteral("ip"), storedIp);
            if (storedPort.isValid())
                raw.setValue(QStringLiteral("port"), storedPort);
        }
        PXSettings settings;
        QCOMPARE(settings.ip(), ip);
        QCOMPARE(settings.port(), port);
        // The same value must come through Qt's property system, which finds the property by its
        // name.
        QCOMPARE(settings.property("ip").toString(), ip);
    }

    void writesAreEncipheredAndAlwaysSignalled()
    {
        PXSettings settings;
        QSignalSpy ipSpy(&settings, &PXSettings::ipChanged);
        QSignalSpy portSpy(&settings, &PXSettings::portChanged);

        settings.setIp(QStringLiteral("192.168.1.20"));
        // Setting the address signals the address alone; the port's spy stays at zero.
        QCOMPARE(ipSpy.size(), 1);
        QCOMPARE(portSpy.size(), 0);
        // Pending changes are written out before the stored form is looked at.
        settings.sync();
        QCOMPARE(rawSettings().value(QStringLiteral("ip")).toString(), encryptString(u"192.168.1.20"));

        // Another writer spoils the value; writing the same address again
        // still rewrites the key and signals.
        {
            QSettings raw = rawSettings();
            // Of "garbage" only a, b, a and e are hex digits. They make two bytes, so the address
            // reads empty below.
            raw.setValue(QStringLiteral("ip"), QStringLiteral("garbage"));
        }
        PXSettings fresh;
        QSignalSpy freshSpy(&fresh, &PXSettings::ipChanged);
        QCOMPARE(fresh.ip(), QString());
        fresh.setIp(QStringLiteral("192.168.1.20"));
        fresh.setIp(QStringLiteral("192.168.1.20"));
        // The second call passes the value that is already there and still signals, so the setter
        // must not skip equal values. Such a check could leave a spoiled key unrepaired.
        QCOMPARE(freshSpy.size(), 2);
        fresh.sync();
        QCOMPARE(PXSettings().ip(), QStringLiteral("192.168.1.20"));

        // setProperty() returns true only for a declared property that took the value. For an
        // unknown name it would add a dynamic property and return false, so the check also guards
        // the property's name.
        QVERIFY(settings.setProperty("port", QStringLiteral("1433")));
        QCOMPARE(portSpy.size(), 1);
        settings.sync();
        QCOMPARE(PXSettings().port(), QStringLiteral("1433"));
    }
};

TV_TEST_MAIN(TestStringCipher)
#include "tst_stringcipher.moc"
