// The finger client's start-up: command line, the application object, its title, the main form, the message loop.
#include "fingerclient/Finger.h"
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
    const ProgramDescription program{"finger-client", "Sends Finger (RFC 1288) queries and shows the answers.",
                                     "user@host", "finger this user (or host alone: its users) at once"};
    std::string query;
    if (const auto exitCode = CheckCommandLine(argc, argv, program, &query))
        return *exitCode;
    QApplication qtApplication(argc, argv);
    const SignalBridge endSignals({SIGTERM, SIGINT, SIGHUP}, [](int) { QCoreApplication::exit(0); });
    Application().Initialize();
    Application().Title = QStringLiteral("Finger Client");
    TFingerForm FingerForm;
    if (!query.empty()) {
        // The query given: it starts as the window comes up, as a press of Finger would.
        FingerForm.QueryEdit->setText(QString::fromLocal8Bit(query));
        QTimer::singleShot(0, &FingerForm,
                           [&FingerForm] { Application().Guard([&] { FingerForm.FingerButtonClick(); }); });
    }
    return Application().Run(FingerForm);
}
