// ident-client: asks a host's Ident service about the client's own connection to it.
#include "identclient/Client.h"
#include "platform/forms/Application.h"
#include "platform/program/CommandLine.h"
#include "platform/program/SignalBridge.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <csignal>
#include <string>

int main(int argc, char** argv)
{
    const ProgramDescription program{"ident-client",
                                     "Asks a host's Ident (RFC 1413) service about your connection to it.", "host",
                                     "ask this host at once"};
    std::string host;
    if (const auto exitCode = CheckCommandLine(argc, argv, program, &host))
        return *exitCode;
    QApplication application(argc, argv);
    const SignalBridge endSignals({SIGTERM, SIGINT, SIGHUP}, [](int) { QCoreApplication::exit(0); });
    Application().Initialize();
    Application().Title = "Ident";
    TClientForm ClientForm;
    if (!host.empty()) {
        // The host given: the query starts as the window comes up, as a press of Query would.
        ClientForm.Edit1->setText(QString::fromLocal8Bit(host));
        QTimer::singleShot(0, &ClientForm, [&ClientForm] { Application().Guard([&] { ClientForm.BitBtn1Click(); }); });
    }
    return Application().Run(ClientForm);
}
