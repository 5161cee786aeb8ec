#include "tests/support/HoldablePipe.h"

#include "tests/support/SystemError.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tvtest {

HoldablePipe::HoldablePipe()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        m_error = systemError("pipe2");
        return;
    }
    m_reader = ends[0];
    m_writer = ends[1];
    if (::fcntl(m_reader, F_SETFL, O_NONBLOCK) != 0) {
        m_error = systemError("fcntl");
        return;
    }
    // An end of its own, not a copy of the writer's: a copy would share
    // its flags, and the writer's writes must wait, not fail.
    m_filler = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(m_writer)).constData(),
                      O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_filler < 0) {
        m_error = systemError("open");
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_reader, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { read(); });
}

HoldablePipe::~HoldablePipe()
{
    m_notifier.reset();
    for (const int end : {m_reader, m_writer, m_filler}) {
        if (end >= 0)
            ::close(end);
    }
}

QByteArray HoldablePipe::written()
{
    if (m_notifier && m_notifier->isEnabled())
        read();
    return m_written;
}

void HoldablePipe::read()
{
    char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_reader, buffer, sizeof buffer);
        if (length > 0) {
            m_written += QByteArray(buffer, length).replace('\0', QByteArray());
            continue;
        }
        if (length < 0 && errno == EINTR)
            continue;
        return;
    }
}

bool HoldablePipe::hold()
{
    if (!m_error.isEmpty())
        return false;
    m_notifier->setEnabled(false);
    read();
    // Page by page, then byte by byte into the last one: a write of a line
    // waits once not even a byte is free.
    const QByteArray page(4096, '\0');
    while (::write(m_filler, page.constData(), page.size()) > 0) {
    }
    while (::write(m_filler, page.constData(), 1) > 0) {
    }
    return errno == EAGAIN;
}

void HoldablePipe::release()
{
    if (!m_error.isEmpty())
        return;
    read();
    m_notifier->setEnabled(true);
}

} // namespace tvtest
