#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tvtest {

// XML in a form two documents can be compared in, whatever prefixes and
// layout they use: one line per element, indented by depth, with its
// namespace URI and local name, its attributes (sorted, namespace
// declarations left out, an xsi:type value resolved to its namespace URI),
// and the trimmed text of an element without children. Unreadable XML gives
// a line saying where it broke.
QString canonicalXml(const QByteArray &xml);

// The same for the content of the Body of a SOAP envelope only.
QString canonicalSoapBody(const QByteArray &envelope);

// The text of every element of this local name, whatever its namespace, in
// document order; for reading what a request asked for.
QStringList elementTexts(const QByteArray &xml, QStringView localName);

// A golden file or canned reply of the Minfos tests, from the resources
// under ":/tvtest/minfos/"; a missing one ends the test process.
QByteArray minfosFixture(const QString &name);

} // namespace tvtest
