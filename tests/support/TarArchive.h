#pragma once

#include <QByteArray>
#include <QString>

namespace tvtest {

// A gzip-compressed ustar archive built entry by entry, independent of the
// code under test. Names are written as given, unsafe ones included, so that
// a test can offer a reader what no well-behaved packer would write.
class TarArchive
{
public:
    void addFile(const QString &name, const QByteArray &content, int mode = 0644);
    void addDirectory(const QString &name);
    void addSymbolicLink(const QString &name, const QString &target);
    // An entry of any type (a device, a hard link, a GNU long name, a pax
    // header...) whose header may claim another size than the content that
    // follows it; `declaredSize` -1 tells the content's own.
    void addEntry(const QString &name, char type, const QByteArray &content = {}, qint64 declaredSize = -1,
                  const QString &link = {});

    QByteArray gzipped() const; // the entries and the end-of-archive marker

private:
    void addHeader(const QString &name, qint64 size, int mode, char type, const QString &link = {});
    void addContent(const QByteArray &content); // padded to a whole block

    QByteArray m_entries;
};

} // namespace tvtest
