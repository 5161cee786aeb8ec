// The JSON text writer against Qt's own document writer: the same values
// must give the same bytes (indentation, key spacing, empty containers,
// string escapes, letters beyond ASCII and lone surrogates, whole and
// fractional numbers, infinities), on chosen edge cases and on random
// nested documents.
#include "tests/support/TestMain.h"
#include "backend/json/IndentedJsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

// Checks the writer by giving the same document to it and to QJsonDocument and comparing the
// bytes. The data slot builds fixed edge cases and seeded random documents; for each one,
// byWriter() walks the value recursively through write() while byQt() produces the expected text.
// A top-level value must be an object or an array, because that is all QJsonDocument holds. A last
// test checks that the writer appends to a buffer already in use.
Q_DECLARE_METATYPE(QJsonValue)

namespace {

// Writes a value with the writer the way a caller does: keys in the order
// the object keeps them.
void write(IndentedJsonWriter &json, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        json.beginObject();
        const QJsonObject object = value.toObject();
        // QJsonObject iterates its keys in sorted order, the order QJsonDocument writes them in,
        // so the two outputs can be compared byte for byte.
        for (auto it = object.begin(); it != object.end(); ++it) {
            json.key(it.key());
            write(json, it.value());
        }
        json.endObject();
        break;
    }
    case QJsonValue::Array: {
        json.beginArray();
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            write(json, element);
        json.endArray();
        break;
    }
    case QJsonValue::String:
        json.value(value.toString());
        break;
    case QJsonValue::Bool:
        json.value(value.toBool());
        break;
    case QJsonValue::Double:
        json.value(value.toDouble());
        break;
    default:
        // Null ends up here, and so would an undefined value.
        json.rawValue("null");
    }
}

QString randomText(QRandomGenerator &random)
{
    // Mostly plain letters, some of every kind the writer treats apart.
    static const QList<char16_t> kinds{u'a', u'Z', u'0', u' ', u'"', u'\\', u'/', 0x01, 0x08, 0x09, 0x0a, 0x0c, 0x0d,
                                       0x1f, 0x7f, 0xe9, 0x7ff, 0x800, 0x20ac, 0xfffd, 0xffff, 0xd83d, 0xdc8a};
    // The length is 0 to 11, so empty strings and empty keys occur too. Three characters in four
    // are plain letters. The two surrogate halves are drawn separately, so they mostly stand alone
    // and form a pair only by chance.
    QString text;
    const int length = random.bounded(12);
    for (int i = 0; i < length; ++i)
        text += random.bounded(4) ? QChar(char16_t(u'a' + random.bounded(26))) : QChar(kinds[random.bounded(kinds.size())]);
    return text;
}

double randomNumber(QRandomGenerator &random)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it rounds to 9007199254740992.
    // The infinity and the NaN have no JSON number form.
    static const QList<double> edges{0.0, -0.0, 1.0, -1.0, 0.1, 2.5, 1e-7, 1e21, 9007199254740992.0,
                                     9007199254740993.0, 18446744073709551616.0, 1e300, -1e-300,
                                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::denorm_min()};
    switch (random.bounded(3)) {
    case 0:
        return edges[random.bounded(edges.size())];
    case 1:
        return double(random.bounded(-100000, 100000));
    default:
        // A factor from -0.5 up to 0.5 times a power of ten from -20 to 19, which covers fractions
        // of very different sizes.
        return (random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(-20, 20));
    }
}

QJsonValue randomValue(QRandomGenerator &random, int depth)
{
    // Cases 4 and 5 are the containers. From depth 4 on only 0 to 3 can be drawn, so nesting stops
    // and the recursion ends.
    switch (random.bounded(depth > 3 ? 4 : 6)) {
    case 0:
        return randomText(random);
    case 1:
        return randomNumber(random);
    case 2:
        return random.bounded(2) == 1;
    case 3:
        return QJsonValue(QJsonValue::Null);
    case 4: {
        QJsonObject object;
        const int size = random.bounded(5);
        // A repeated key replaces the earlier value, so the object can end up with fewer than size
        // members.
        for (int i = 0; i < size; ++i)
            object.insert(randomText(random), randomValue(random, depth + 1));
        return object;
    }
    default: {
        QJsonArray array;
        const int size = random.bounded(5);
        for (int i = 0; i < size; ++i)
            array.append(randomValue(random, depth + 1));
        return array;
    }
    }
}

QByteArray byWriter(const QJsonValue &document)
{
    QByteArray out;
    IndentedJsonWriter json(out);
    write(json, document);
    // Adds what Qt puts after the closing bracket of a document. Without it the outputs would
    // differ at the end, as appendsToTheBuffer() shows.
    json.endDocument();
    return out;
}

QByteArray byQt(const QJsonValue &document)
{
    // Anything that is not an object is taken as an array, so a bare scalar would become an empty
    // array. The data slot wraps scalars for this reason.
    return document.isObject() ? QJsonDocument(document.toObject()).toJson(QJsonDocument::Indented)
                               : QJsonDocument(document.toArray()).toJson(QJsonDocument::Indented);
}

} // namespace

class TestIndentedJsonWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesWhatQtWrites_data()
    {
        QTest::addColumn<QJsonValue>("document");
        QTest::newRow("empty object") << QJsonValue(QJsonObject());
        QTest::newRow("empty array") << QJsonValue(QJsonArray());
        QTest::newRow("empty inside") << QJsonValue(QJsonObject{{"a", QJsonArray()}, {"b", QJsonObject()}, {"c", QJsonArray{QJsonObject()}}});
        QTest::newRow("escapes") << QJsonValue(QJsonArray{QString::fromUtf16(u"\"\\/\b\f\n\r\t\u0001\u001f\u007f")});
        QTest::newRow("beyond ASCII") << QJsonValue(QJsonArray{QString::fromUtf16(u"é߿ࠀ€\uffff\U0001F48A")});
        // A high half before a letter, a low half with nothing before it, and a high half at the
        // very end, where looking for its partner must not run past the text.
        QTest::newRow("lone surrogates") << QJsonValue(QJsonArray{QString(QChar(0xd800)) + QLatin1Char('x'),
                                                                  QString(QChar(0xdc00)),
                                                                  QLatin1Char('a') + QString(QChar(0xd83d))});
        // A writer that took the NUL for the end of the string would lose "after".
        QTest::newRow("nul") << QJsonValue(QJsonArray{QString(QChar(u'\0')) + QStringLiteral("after")});
        QJsonArray numbers;
        for (double number : {0.0, -0.0, 3.0, 0.1, 1.0 / 3, 1e21, 1e-7, 9007199254740992.0, 9007199254740993.0,
                              -9007199254740992.0, 4294967296.5, std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()})
            numbers.append(number);
        QTest::newRow("numbers") << QJsonValue(numbers);
        QTest::newRow("keys that need escaping") << QJsonValue(QJsonObject{{"a\"b", 1}, {"\n", 2}, {"é", 3}});
        // The seeds are fixed, so a failing row such as "random 7" can be run again with the same
        // document.
        for (quint32 seed = 1; seed <= 40; ++seed) {
            QRandomGenerator random(seed);
            QJsonValue document = randomValue(random, 0);
            // A scalar drawn at the top, say true, becomes [true].
            if (!document.isObject() && !document.isArray())
                document = QJsonArray{document};
            QTest::addRow("random %u", seed) << document;
        }
    }
    void writesWhatQtWrites()
    {
        QFETCH(QJsonValue, document);
        QCOMPARE(byWriter(document), byQt(document));
    }

    // Writing goes on after what the array already holds.
    void appendsToTheBuffer()
    {
        // The leading bracket is unknown to the writer, so its indentation starts from zero and
        // "K" gets four spaces, not eight. endDocument() is not called, hence no newline after the
        // closing brace.
        QByteArray out("[");
        IndentedJsonWriter json(out);
        json.beginObject();
        json.key(QLatin1StringView("K"));
        json.value(QLatin1StringView("v"));
        json.endObject();
        QCOMPARE(out, QByteArray("[{\n    \"K\": \"v\"\n}"));
    }
};

TV_TEST_MAIN(TestIndentedJsonWriter)
#include "tst_indentedjsonwriter.moc"
