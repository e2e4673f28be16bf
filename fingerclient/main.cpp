// The finger client's start-up: the application object, its title, the main form, the message loop.
#include "Application.h"
#include "Finger.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qtApplication(argc, argv);
    Application().Initialize();
    Application().Title = QStringLiteral("Finger Client");
    TFingerForm FingerForm;
    return Application().Run(FingerForm);
}
