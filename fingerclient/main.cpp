// The finger client's start-up: command line, the application object, its title, the main form, the message loop.
#include "Application.h"
#include "CommandLine.h"
#include "Finger.h"
#include "SignalBridge.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    const ProgramDescription program{"finger-client", "Sends Finger (RFC 1288) queries and shows the answers."};
    if (const auto exitCode = CheckCommandLine(argc, argv, program))
        return *exitCode;
    QApplication qtApplication(argc, argv);
    const SignalBridge endSignals({SIGTERM, SIGINT, SIGHUP}, [](int) { QCoreApplication::exit(0); });
    Application().Initialize();
    Application().Title = QStringLiteral("Finger Client");
    TFingerForm FingerForm;
    return Application().Run(FingerForm);
}
