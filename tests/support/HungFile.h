#pragma once

#include <QByteArray>
#include <QString>

namespace tvtest {

// A file as on a share that has stopped answering: listings and its times
// show it, but its opening for reading waits, and goes on waiting, in the
// kernel, as a hung share's does. It is a symbolic link to a named pipe
// beside it ("<name>.pipe"), which no one writes to; the file that was there
// (if any) waits aside. Letting go puts that file back, so that no later
// opening waits, and then ends the waits under way: the openings waiting
// return and read an empty file. The object lets go when it goes, at the
// latest.
//
// Short of letting go, the openings under way can be let through: they
// return, and their reading then waits for content that never comes (as
// on a share slow to send a file it has opened) until the file is let go.
class HungFile
{
public:
    explicit HungFile(const QString &path);
    ~HungFile();
    HungFile(const HungFile &) = delete;
    HungFile &operator=(const HungFile &) = delete;

    bool isHung() const { return m_hung; }
    QString errorString() const { return m_error; }

    // Lets the openings waiting return; false while none waits.
    bool letOpeningsThrough();

    // False when the file could not be put back.
    bool release();

private:
    QByteArray m_path;
    QByteArray m_pipe;
    QByteArray m_aside;
    bool m_moved = false;
    bool m_piped = false;
    bool m_hung = false;
    // Held open once the openings were let through.
    int m_writer = -1;
    QString m_error;
};

} // namespace tvtest
