// ident-client: asks a host's Ident service about the client's own connection to it.
#include "identclient/Client.h"
#include "platform/forms/Application.h"
#include "platform/program/CommandLine.h"
#include "platform/program/SignalBridge.h"

#include <QApplication>

#include <csignal>

// Settles the command line first, then builds the Qt application, signal handling and the one
// window, whose run gives the exit code.
int main(int argc, char** argv)
{
    const ProgramDescription program{"ident-client",
                                     "Asks a host's Ident (RFC 1413) service about your connection to it."};
    // An exit code here ends the program before QApplication exists, so no display is needed.
    if (const auto exitCode = CheckCommandLine(argc, argv, program))
        return *exitCode;
    QApplication application(argc, argv);
    const SignalBridge endSignals({SIGTERM, SIGINT, SIGHUP}, [](int) { QCoreApplication::exit(0); });
    Application().Initialize();
    Application().Title = "Ident";
    // Declared after `application`, so destroyed before it: a widget must not outlive
    // QApplication.
    TClientForm ClientForm;
    return Application().Run(ClientForm);
}
