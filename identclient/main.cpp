// ident-client: asks a host's Ident service about the client's own connection to it.
#include "Application.h"
#include "Client.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Application().Initialize();
    Application().Title = "Ident";
    TClientForm ClientForm;
    return Application().Run(ClientForm);
}
