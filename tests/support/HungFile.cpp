#include "tests/support/HungFile.h"

#include "tests/support/SystemError.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvtest {

HungFile::HungFile(const QString &path)
    : m_path(QFile::encodeName(path))
    , m_pipe(m_path + ".pipe")
    , m_aside(m_path + ".aside")
{
    if (QFileInfo::exists(path)) {
        if (std::rename(m_path.constData(), m_aside.constData()) != 0) {
            m_error = systemError("move the file aside");
            return;
        }
        m_moved = true;
    }
    if (::mkfifo(m_pipe.constData(), 0644) != 0) {
        m_error = systemError("mkfifo");
        release();
        return;
    }
    m_piped = true;
    // A listing leaves a pipe out as a system file; a link to it is taken
    // for the file.
    if (::symlink(QFileInfo(QFile::decodeName(m_pipe)).fileName().toLocal8Bit().constData(), m_path.constData()) != 0) {
        m_error = systemError("symlink");
        release();
        return;
    }
    m_hung = true;
}

HungFile::~HungFile()
{
    release();
}

bool HungFile::letOpeningsThrough()
{
    // Without waiting: a pipe takes a writer only while it has a reader.
    if (m_writer < 0 && m_hung)
        m_writer = ::open(m_pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return m_writer >= 0;
}

bool HungFile::release()
{
    // Read-write, which does not wait on a pipe: a writer for the openings
    // waiting, and for any that starts before the file is back. Once it is
    // closed, they all read the end of an empty file.
    const int writer = m_piped ? ::open(m_pipe.constData(), O_RDWR | O_CLOEXEC) : -1;
    bool back = true;
    if (m_moved) {
        back = std::rename(m_aside.constData(), m_path.constData()) == 0;
        m_moved = !back;
    } else if (m_hung) {
        back = ::unlink(m_path.constData()) == 0;
    }
    if (!back)
        m_error = systemError("put the file back");
    if (m_piped && ::unlink(m_pipe.constData()) == 0)
        m_piped = false;
    if (writer >= 0)
        ::close(writer);
    if (m_writer >= 0)
        ::close(std::exchange(m_writer, -1));
    m_hung = false;
    return back;
}

} // namespace tvtest
