// A bench-only start of the ident server's form: serves on the given port at once.
//   identserver-driver <port> <user> <system>
#include "identserver/IdentServer.h"
#include "platform/forms/Application.h"
#include "platform/winsock/DescriptorLimit.h"
#include "sockets/Sockets.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <port> <user> <system>\n", argv[0]);
        return 2;
    }
    RaiseDescriptorLimit();
    QApplication qtApplication(argc, argv);
    Application().Title = QStringLiteral("Ident Server");
    // Settings of its own for each run: the program's file could say Active=1 and start on port 113.
    const QTemporaryDir settingsDir;
    TIdentSettings form(nullptr,
                        IdentSettingsSetup{settingsDir.filePath(QStringLiteral("driver.INI")), nullptr, argv[1]});
    form.Sockets1->Port = argv[1];
    form.UserIDEdit->setText(QString::fromLocal8Bit(argv[2]));
    form.SystemEdit->setText(QString::fromLocal8Bit(argv[3]));
    form.ActiveBtn->click();
    if (!form.ActiveBtn->isChecked())
        return 1;
    std::fprintf(stderr, "serving on port %s\n", argv[1]);
    return QApplication::exec();
}
