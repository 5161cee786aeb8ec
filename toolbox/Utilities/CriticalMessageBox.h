#pragma once

#include "toolbox/Utilities/MessageBoxConfiguration.h"
#include "toolbox/Utilities/MessageBoxResult.h"
#include "toolbox/Utilities/MessageButton.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QJSValue>
#include <QObject>

// A message-box service for QML that draws nothing itself. prompt announces a
// request with promptRequested, under a number of its own (the cookie), and
// completes once internalHandleUserResponse hands back an answer with that
// cookie; a presenter in QML shows the box and answers. Requests may be
// outstanding side by side and complete in whatever order their answers
// come; nothing times them out.
//
// The first object constructed is the process's singleton, the one QML sees
// as "CriticalMessageBox", until it is destroyed; then the next one
// constructed takes its place. Everything runs on the main thread.
class CriticalMessageBox : public QObject
{
    Q_OBJECT
public:
    CriticalMessageBox();
    ~CriticalMessageBox() override;

    // The singleton; null while there is none.
    static CriticalMessageBox *instance();

    // Completes with a MessageBoxResult. A request listens for its answer
    // from before it is announced, so a presenter may answer at once, from
    // within its handler. Should this object go first, the request never
    // completes (nothing can answer it any more).
    Q_INVOKABLE QCoro::QmlTask prompt(MessageBoxConfiguration msgCfg);
    Q_INVOKABLE MessageBoxConfiguration newMessageBoxConfiguration() const;
    Q_INVOKABLE MessageBoxResult newMessageBoxResult() const;
    // The button that accepts most plainly: the first of Ok, Save, SaveAll,
    // Open, Retry and Ignore in the set (in the order of their values), else
    // YesToAll, else Yes, else NoButton.
    Q_INVOKABLE MessageButton::StandardButton mostAcceptableButton(MessageButton::StandardButtons buttons) const;
    // The same for a script value, read as an integer (0 when it is none).
    Q_INVOKABLE int mostAcceptableButton(const QJSValue &buttons) const;
    // The presenter's answer to the request with the cookie.
    Q_INVOKABLE void internalHandleUserResponse(int cookie, MessageBoxResult res);

Q_SIGNALS:
    void promptRequested(int cookie, MessageBoxConfiguration msgCfg);
    void internalUserResponse(int cookie, MessageBoxResult b);

private:
    QCoro::Task<MessageBoxResult> ask(MessageBoxConfiguration msgCfg);

    static CriticalMessageBox *s_instance;
    static int s_cookieCounter;
};
