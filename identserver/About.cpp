// The ident server's About box: its texts and their places.
#include "identserver/About.h"

#include "platform/forms/FormLook.h"

#include <QLineEdit>

namespace {

// Wider than the stored 91 pixels, which cut the address: up to just short of OK.
constexpr int contactWidth = 165;

} // namespace

identserver::TAboutForm::TAboutForm(QWidget* owner) : AboutDialog(owner, QSize(261, 85))
{
    setToolTip(QStringLiteral("Ident Server: answers ident queries on port 113"));
    Image1 = makePicture(QPoint(10, 10));
    Label1 = makeLine("Label1", QStringLiteral("Ident Server (RFC1413) v96.04.11"), QPoint(50, 6));
    Label3 = makeLine("Label3", QStringLiteral("Written by the Ident Tools developers."), QPoint(50, 21));
    Label2 = makeLine("Label2", QStringLiteral("Released to the public domain."), QPoint(50, 36));
    Edit1 = makeContact(QStringLiteral("ident-tools@example.org"), QRect(5, 65, contactWidth, 13));
    BitBtn1 = makeOkButton(QRect(180, 55, 75, 25));
    PlaceAtScreenCentre(*this); // not over its owner
}
