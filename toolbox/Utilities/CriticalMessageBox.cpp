/*
 * Turns a message-box request into a coroutine that sleeps until its answer arrives by signal.
 * Each request takes a cookie, connects to internalUserResponse and only then announces itself.
 * The answer and the sleeping coroutine meet in a shared PendingAnswer, which the connected
 * handler and the awaiter both hold.
 */
#include "toolbox/Utilities/CriticalMessageBox.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

CriticalMessageBox *CriticalMessageBox::s_instance = nullptr;
// Shared by all instances, so two objects never hand out the same cookie in a run of the counter.
// The first cookie is 1.
int CriticalMessageBox::s_cookieCounter = 0;

namespace {

// The answer of one request, and the request's coroutine while it waits.
struct PendingAnswer {
    std::optional<MessageBoxResult> result;
    std::coroutine_handle<> waiter;
};

struct AnswerAwaiter {
    std::shared_ptr<PendingAnswer> pending;

    // True when the presenter answered from within promptRequested; the request then goes on
    // without suspending.
    bool await_ready() const noexcept { return pending->result.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { pending->waiter = waiter; }
    MessageBoxResult await_resume() const { return *pending->result; }
    // A request whose frame goes while it waits must not be resumed.
    ~AnswerAwaiter() { pending->waiter = {}; }
};

// Ends the request's connection with the request, however it ends.
struct ConnectionGuard {
    QMetaObject::Connection connection;
    ~ConnectionGuard() { QObject::disconnect(connection); }
};

} // namespace

CriticalMessageBox::CriticalMessageBox()
    : QObject(nullptr)
{
    if (!s_instance)
        s_instance = this;
}

CriticalMessageBox::~CriticalMessageBox()
{
    // An engine asking for the singleton later gets none rather than a
    // dangling object; the next object constructed takes its place.
    if (s_instance == this)
        s_instance = nullptr;
}

CriticalMessageBox *CriticalMessageBox::instance()
{
    return s_instance;
}

// Tasks start eagerly, so promptRequested has already been emitted when this returns.
QCoro::QmlTask CriticalMessageBox::prompt(MessageBoxConfiguration msgCfg)
{
    return ask(std::move(msgCfg));
}

QCoro::Task<MessageBoxResult> CriticalMessageBox::ask(MessageBoxConfiguration msgCfg)
{
    const int cookie = ++s_cookieCounter;
    auto pending = std::make_shared<PendingAnswer>();
    const ConnectionGuard guard{
        connect(this, &CriticalMessageBox::internalUserResponse, this,
                [pending, cookie](int answered, const MessageBoxResult &result) {
                    // Every outstanding request hears every answer, so each picks out its own
                    // cookie. A second answer to the same cookie is ignored.
                    if (answered != cookie || pending->result)
                        return;
                    pending->result = result;
                    // The handle is cleared before resuming, because resuming may finish the
                    // request and destroy its frame, the guard and the awaiter included.
                    if (const auto waiter = std::exchange(pending->waiter, {}))
                        waiter.resume();
                })};
    Q_EMIT promptRequested(cookie, msgCfg);
    co_return co_await AnswerAwaiter{pending};
}

MessageBoxConfiguration CriticalMessageBox::newMessageBoxConfiguration() const
{
    return {};
}

MessageBoxResult CriticalMessageBox::newMessageBoxResult() const
{
    return {};
}

MessageButton::StandardButton CriticalMessageBox::mostAcceptableButton(MessageButton::StandardButtons buttons) const
{
    using namespace MessageButton;
    // Walks the flags one bit at a time, from 0x400 up to 0x08000000. Yes and YesToAll fall
    // through to the checks after the loop, so Yes with Retry gives Retry although Yes has the
    // lower value, and Yes with Cancel gives Yes.
    for (int value = Ok; value <= RestoreDefaults; value <<= 1) {
        const auto button = StandardButton(value);
        if (!buttons.testFlag(button))
            continue;
        switch (button) {
        case Ok:
        case Save:
        case SaveAll:
        case Open:
        case Retry:
        case Ignore:
            return button;
        default:
            break;
        }
    }
    if (buttons.testFlag(YesToAll))
        return YesToAll;
    if (buttons.testFlag(Yes))
        return Yes;
    return NoButton;
}

int CriticalMessageBox::mostAcceptableButton(const QJSValue &buttons) const
{
    return mostAcceptableButton(MessageButton::StandardButtons::fromInt(buttons.toInt()));
}

void CriticalMessageBox::internalHandleUserResponse(int cookie, MessageBoxResult res)
{
    Q_EMIT internalUserResponse(cookie, res);
}
