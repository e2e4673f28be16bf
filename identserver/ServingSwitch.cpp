// ServingSwitch: the Active button's start and stop, the refusal and failure boxes, the quiet tries at a busy port.
#include "identserver/ServingSwitch.h"

#include "identserver/ListenAdvice.h"
#include "identserver/ListenRetry.h"
#include "identserver/SettingsLocation.h"
#include "identserver/serving/IdentResponder.h"
#include "platform/forms/Application.h"
#include "platform/winsock/SocketAddress.h"
#include "platform/winsock/WinSockErrors.h"
#include "sockets/Sockets.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QtEndian>

#include <utility>

ServingSwitch::ServingSwitch(QAbstractButton& active, const QLineEdit& userId, const QLineEdit& system,
                             TSockets& sockets, IdentResponder& responder, ListenRetry& retry, Window window)
    : active_(active), userId_(userId), system_(system), sockets_(sockets), responder_(responder), retry_(retry),
      window_(std::move(window))
{
    retry_.OnAttempt = [this] { Application().guard([this] { retryListening(); }); };
}

void ServingSwitch::switchServing()
{
    if (!automaticStart_) {
        // The user's own choice now stands, whatever an automatic start left.
        keepStoredActive_ = false;
        retry_.stop();
    }
    if (!active_.isChecked()) {
        window_.showStatus(false);
        responder_.stop();
        return;
    }
    if (userId_.text().isEmpty() || system_.text().isEmpty()) {
        retry_.stop();
        active_.setChecked(false);
        Application().MessageDlg(QStringLiteral("Enter a User-ID and System first"), TMsgDlgType::mtInformation);
        window_.showStatus(false);
        return;
    }
    if (startServing()) {
        retry_.stop();
        window_.showStatus(true);
    }
}

void ServingSwitch::startAutomatically()
{
    const QScopedValueRollback automatic(automaticStart_, true);
    window_.click();
}

void ServingSwitch::retryListening()
{
    if (!active_.isChecked())
        return;
    startAutomatically();
    // Given up (the retrying ran out, or a failure it cannot cure): the window comes back, as
    // after a failed start.
    if (!active_.isChecked())
        window_.comeBack();
}

bool ServingSwitch::startServing()
{
    try {
        return responder_.start();
    } catch (...) {
        // A Port text that is no number: nothing listens, so the button must not say so.
        retry_.stop();
        active_.setChecked(false);
        window_.showStatus(false);
        throw;
    }
}

void ServingSwitch::servingFailed(int Error, const std::string& Msg)
{
    // A busy port at a start from the settings (another ident service still ending, say): no
    // box, the button stays down and the tip says that it is tried again.
    if (automaticStart_ && Error == WSAEADDRINUSE && retry_.armNext()) {
        window_.showStatus(false);
        return;
    }
    retry_.stop();
    keepStoredActive_ = automaticStart_;
    QString text = QString::fromLocal8Bit(Msg);
    const QString advice = listenFailureAdvice(Error, listeningPort(), programFileName());
    if (!advice.isEmpty())
        text += u'\n' + advice;
    Application().MessageDlg(text, TMsgDlgType::mtError);
    active_.setChecked(false);
    window_.showStatus(false);
    window_.followRouter();
}

bool ServingSwitch::storedActive() const
{
    return active_.isChecked() || keepStoredActive_;
}

int ServingSwitch::listeningPort() const
{
    return qFromBigEndian(portOf(sockets_.FAddress));
}
