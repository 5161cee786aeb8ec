// The block cipher and its CBC chaining against published known answers,
// and the result codes of the two CBC routines.
#include "tests/support/TestMain.h"
#include "backend/crypto/Aes.h"

#include <QByteArray>

#include <stdexcept>

namespace {
// Exercises the key schedule, the block cipher and the two CBC routines through raw byte pointers
// and explicit lengths, which the bytes() helpers take from byte arrays. Four tests are pairs: Qt
// Test runs the slot once for each row that its _data slot adds, so column names and types must
// match the QFETCH lines. Fixed vectors pin the cipher itself, result codes are checked with a
// guard zone behind the output, and a final round trip ties padded encryption and decryption
// together.
const std::uint8_t *bytes(const QByteArray &a)
{
    return reinterpret_cast<const std::uint8_t *>(a.constData());
}
// Chosen for non-const arrays. data() detaches a shared array first, so writing through the
// pointer cannot change another copy. The pointer is valid only while the array lives and is not
// resized.
std::uint8_t *bytes(QByteArray &a)
{
    return reinterpret_cast<std::uint8_t *>(a.data());
}
}

class TestAes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void knownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipher");
        // The last word depends on the whole expansion, so one comparison catches a slip in any
        // earlier round of the schedule.
        QTest::addColumn<quint32>("lastScheduleWord");
        // FIPS-197 appendix C (and appendix A for the last word of each schedule).
        QTest::newRow("AES-128") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
                                 << QByteArray::fromHex("00112233445566778899aabbccddeeff")
                                 << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a") << 0x4d2b30c5u;
        QTest::newRow("AES-192") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f1011121314151617")
                                 << QByteArray::fromHex("00112233445566778899aabbccddeeff")
                                 << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191") << 0xe3a41d5du;
        QTest::newRow("AES-256")
            << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
            << QByteArray::fromHex("00112233445566778899aabbccddeeff")
            << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089") << 0x6d68de36u;
        // FIPS-197 appendix B, the worked example.
        QTest::newRow("appendix B") << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c")
                                    << QByteArray::fromHex("3243f6a8885a308d313198a2e0370734")
                                    << QByteArray::fromHex("3925841d02dc09fbdc118597196a0b32") << 0xb6630ca6u;
    }

    void knownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipher);
        QFETCH(quint32, lastScheduleWord);

        const auto schedule = aes::expandKey(bytes(key), std::size_t(key.size()));
        // Four words for each round key, with key words + 6 rounds and one initial key: 16 bytes
        // give 4 * (4 + 7) = 44 words, 24 bytes give 52 and 32 bytes give 60.
        QCOMPARE(schedule.size(), std::size_t(4 * (key.size() / 4 + 7)));
        QCOMPARE(schedule.back(), lastScheduleWord);

        QByteArray out(16, '\0');
        aes::encryptBlock(schedule, bytes(plain), bytes(out));
        QCOMPARE(out.toHex(), cipher.toHex());
        QByteArray back(16, '\0');
        // Decrypts the published cipher text rather than the output above, so the two directions
        // are checked independently and matching errors in both cannot cancel out.
        aes::decryptBlock(schedule, bytes(cipher), bytes(back));
        QCOMPARE(back.toHex(), plain.toHex());
    }

    void cbcKnownAnswer()
    {
        // SP 800-38A F.2.1/F.2.2, CBC-AES128, all four blocks, no padding.
        const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
        const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const QByteArray plain = QByteArray::fromHex(
            "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        const QByteArray cipher = QByteArray::fromHex(
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
        QByteArray out(plain.size(), '\0');
        QCOMPARE(aes::aesCbcEncrypt(bytes(plain), 64, bytes(key), 16, bytes(iv), bytes(out), 64, false), int(aes::Ok));
        QCOMPARE(out.toHex(), cipher.toHex());
        QByteArray back(cipher.size(), '\0');
        // A null padding pointer asks for plain CBC, with nothing checked or stripped. The last
        // block here ends in 0x37 0x10, which would be refused as padding: 0x10 claims 16 padding
        // bytes, but the byte before it differs. All 64 bytes must come back.
        QCOMPARE(aes::aesCbcDecrypt(bytes(cipher), 64, bytes(key), 16, bytes(iv), bytes(back), 64, nullptr), int(aes::Ok));
        QCOMPARE(back.toHex(), plain.toHex());
    }

    // Lengths around the valid 16, 24 and 32, plus none at all and a double-sized key. These reach
    // expandKey directly, which throws; the CBC routines report a bad key as result code 2
    // instead.
    void invalidKeySizeThrows_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("0") << 0;
        QTest::newRow("15") << 15;
        QTest::newRow("17") << 17;
        QTest::newRow("31") << 31;
        QTest::newRow("64") << 64;
    }

    void invalidKeySizeThrows()
    {
        QFETCH(int, length);
        const QByteArray key(length, 'k');
        try {
            aes::expandKey(bytes(key), std::size_t(length));
            // Reached only when expandKey returns normally; without it a missing exception would
            // let the test pass.
            QFAIL("no exception");
        } catch (const std::invalid_argument &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("Invalid key size"));
        }
    }

    // Expected codes are written as numbers: 0 success, 1 input not a block multiple, 2 bad key
    // length, 3 output too small. Padding adds 1 to 16 bytes, so padded output is longer than its
    // input.
    void encryptResultCodes_data()
    {
        QTest::addColumn<int>("inputLength");
        QTest::addColumn<int>("keyLength");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<bool>("pad");
        QTest::addColumn<int>("expected");
        QTest::newRow("padded, exact room") << 17 << 32 << 32 << true << 0;
        // 16 bytes of input grow to 32, because a full block of padding is added, so a capacity of
        // 16 is refused.
        QTest::newRow("padded, block-sized input needs a padding block") << 16 << 32 << 16 << true << 3;
        QTest::newRow("padded, empty input") << 0 << 32 << 16 << true << 0;
        QTest::newRow("padded, any length") << 5 << 24 << 16 << true << 0;
        QTest::newRow("unpadded, not a block multiple") << 17 << 16 << 64 << false << 1;
        QTest::newRow("unpadded, exact room") << 32 << 16 << 32 << false << 0;
        QTest::newRow("unpadded, too small") << 32 << 16 << 31 << false << 3;
        // Three things are wrong at once: 17 bytes without padding, a 20-byte key and no room.
        // Code 2 fixes the order of the checks, with the key before length and capacity.
        QTest::newRow("bad key beats everything") << 17 << 20 << 0 << false << 2;
    }

    void encryptResultCodes()
    {
        QFETCH(int, inputLength);
        QFETCH(int, keyLength);
        QFETCH(int, capacity);
        QFETCH(bool, pad);
        QFETCH(int, expected);
        const QByteArray input(inputLength, 'x');
        const QByteArray key(keyLength, 'k');
        const QByteArray iv(16, 'i');
        // A guard zone after the capacity shows any write beyond it.
        QByteArray out(capacity + 32, '\xAA');
        QCOMPARE(aes::aesCbcEncrypt(bytes(input), std::size_t(inputLength), bytes(key), std::size_t(keyLength),
                                    bytes(iv), bytes(out), std::size_t(capacity), pad),
                 expected);
        // Checked on failing rows as well, so a refused call must not write past its capacity
        // either.
        QCOMPARE(out.mid(capacity), QByteArray(32, '\xAA'));
    }

    // Each row names the block that decryption should uncover, so padding bytes can be set freely.
    // Code 4 means bad padding; the -1 in failing rows is a filler that is not compared.
    void decryptResultCodes_data()
    {
        QTest::addColumn<QByteArray>("plainBlock"); // the deciphered last block we want to see
        QTest::addColumn<int>("inputLength");
        QTest::addColumn<int>("keyLength");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("expectedPadding");
        const QByteArray good = QByteArray("abcdefghijkl") + QByteArray(4, '\x04');
        QTest::newRow("valid padding 4") << good << 16 << 32 << 16 << 0 << 4;
        // All 16 bytes are padding, so the text is empty and a capacity of 0 is enough. Room is
        // therefore judged by the unpadded length, not by the input length.
        QTest::newRow("full padding block") << QByteArray(16, '\x10') << 16 << 32 << 0 << 0 << 16;
        // The counterpart of the row above: the same input length and capacity, but padding 4
        // leaves 12 bytes to write, which do not fit.
        QTest::newRow("room for input minus 16 is not enough for 12 bytes") << good << 16 << 32 << 0 << 3 << -1;
        QTest::newRow("last byte 0") << QByteArray(15, 'a') + '\0' << 16 << 32 << 16 << 4 << -1;
        QTest::newRow("last byte 17") << QByteArray(15, 'a') + '\x11' << 16 << 32 << 16 << 4 << -1;
        // The last byte claims four padding bytes, but the first of those four is 3, so looking at
        // the last byte alone would accept it.
        QTest::newRow("inconsistent padding") << QByteArray("abcdefghijkl\x03\x04\x04\x04", 16) << 16 << 32 << 16 << 4 << -1;
        QTest::newRow("not a block multiple") << good << 15 << 32 << 16 << 1 << -1;
        QTest::newRow("empty input") << good << 0 << 32 << 16 << 3 << -1;
        QTest::newRow("bad key") << good << 16 << 8 << 16 << 2 << -1;
    }

    void decryptResultCodes()
    {
        QFETCH(QByteArray, plainBlock);
        QFETCH(int, inputLength);
        QFETCH(int, keyLength);
        QFETCH(int, capacity);
        QFETCH(int, expected);
        QFETCH(int, expectedPadding);
        const QByteArray key(32, 'k');
        const QByteArray iv(16, 'i');
        QByteArray cipher(16, '\0');
        // Encrypts without padding, so the block is enciphered exactly as given, malformed padding
        // included. The key is the full 32 bytes in every row; keyLength only changes what the
        // decryption is told.
        QCOMPARE(aes::aesCbcEncrypt(bytes(plainBlock), 16, bytes(key), 32, bytes(iv), bytes(cipher), 16, false), 0);
        cipher.truncate(inputLength);

        QByteArray out(capacity + 32, '\xAA');
        // Outside the possible 1 to 16, so a success that leaves the count unset fails the
        // comparison below.
        std::size_t padding = 999;
        QCOMPARE(aes::aesCbcDecrypt(bytes(cipher), std::size_t(inputLength), bytes(key), std::size_t(keyLength),
                                    bytes(iv), bytes(out), std::size_t(capacity), &padding),
                 expected);
        QCOMPARE(out.mid(capacity), QByteArray(32, '\xAA'));
        if (expected == 0) {
            QCOMPARE(int(padding), expectedPadding);
            // Only the text is compared: padding 4 leaves 12 bytes. What the routine leaves in the
            // padding's place within the capacity is not fixed by this test.
            QCOMPARE(out.left(16 - expectedPadding), plainBlock.left(16 - expectedPadding));
        }
    }

    // Lengths 0 to 48 meet every remainder modulo 16, with zero to three whole blocks before it.
    void paddedRoundTripOverLengths()
    {
        const QByteArray key(32, '7');
        const QByteArray iv(16, '3');
        for (int n = 0; n <= 48; ++n) {
            QByteArray plain(n, Qt::Uninitialized);
            for (int i = 0; i < n; ++i)
                plain[i] = char(i * 37 + n);
            // Exact size of the padded output: n = 15 gives 16, n = 16 gives 32 and n = 17 gives
            // 32. A routine asking for more room than that would fail here.
            QByteArray cipher((n / 16) * 16 + 16, '\0');
            QCOMPARE(aes::aesCbcEncrypt(bytes(plain), std::size_t(n), bytes(key), 32, bytes(iv), bytes(cipher),
                                        std::size_t(cipher.size()), true),
                     0);
            QByteArray back(cipher.size(), '\0');
            std::size_t padding = 0;
            QCOMPARE(aes::aesCbcDecrypt(bytes(cipher), std::size_t(cipher.size()), bytes(key), 32, bytes(iv),
                                        bytes(back), std::size_t(back.size()), &padding),
                     0);
            // n = 5 gives 11, and n = 16 gives 16 rather than 0, because an aligned text still
            // gets a whole padding block.
            QCOMPARE(int(padding), 16 - n % 16);
            QCOMPARE(back.left(n), plain);
        }
    }
};

// The class has Q_OBJECT inside a .cpp file, so moc's output is included below, after the full
// class definition it refers to.
TV_TEST_MAIN(TestAes)
#include "tst_aes.moc"
