#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QStringView>

#include <vector>

// Writes JSON text straight into a byte array, byte for byte as
// QJsonDocument::toJson(QJsonDocument::Indented) writes the same values,
// without building a document first: four blanks per level, ": " after a
// key, one element per line, strings escaped and numbers formatted as Qt's
// writer does. Bodies of tens of megabytes and extraction files of millions
// of rows are written this way in one pass over one buffer, where a document
// per row or a model per item cost several copies of every value.
//
// The writer does not sort keys: QJsonObject keeps its keys in sorted order,
// so a caller that wants the same text as a document gives each object's
// keys in that order (and each key once).
class IndentedJsonWriter
{
public:
    // Appends to `out`, which must outlive the writer.
    explicit IndentedJsonWriter(QByteArray &out);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next value inside an object.
    void key(QStringView name);
    void key(QLatin1StringView name);

    void value(QStringView text);
    void value(QLatin1StringView text);
    void value(double number);
    void value(int number);
    void value(bool flag);
    // Bytes that are already a JSON value, written as they are.
    void rawValue(QByteArrayView json);
    // The line feed after the last closing bracket of a whole document.
    void endDocument();

    // The quoted, escaped text of a string value.
    static void appendString(QByteArray &out, QStringView text);
    // A number as the document writes it: whole values within the range a
    // double holds exactly without a fraction, others in the shortest form
    // that reads back the same, and "null" for infinities and NaN.
    static void appendNumber(QByteArray &out, double number);

private:
    // Before a value inside an array, or a key inside an object: the comma
    // after the previous element, the line feed and the indentation.
    void element();
    void open(char bracket);
    void close(char bracket);

    QByteArray &m_out;
    // Per open container: the number of its elements so far.
    std::vector<int> m_counts;
    bool m_afterKey = false;
};
