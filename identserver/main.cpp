// Start-up of the ident server: the application object, its title and the main form.
#include "Application.h"
#include "DescriptorLimit.h"
#include "IdentServer.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Many waiting connections must not run the process out of descriptors early.
    RaiseDescriptorLimit();
    QApplication qtApplication(argc, argv);
    Application().Initialize();
    Application().Title = QStringLiteral("Ident Server");
    TIdentSettings IdentSettings;
    return Application().Run(IdentSettings);
}
