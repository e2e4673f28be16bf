// The ident client's About box: its texts, their places and the tab order.
#include "identclient/About.h"

#include "platform/forms/FormLook.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

// Wider than the stored 91 pixels, which cut the address: up to just short of OK.
constexpr int contactWidth = 165;

} // namespace

identclient::TAboutForm::TAboutForm(QWidget* owner) : AboutDialog(owner, QSize(261, 81))
{
    Image1 = makePicture(QPoint(10, 10));
    Label1 = makeLine("Label1", QStringLiteral("Ident Client (RFC1413) v1.0"), QPoint(50, 10));
    Label2 = makeLine("Label2", QStringLiteral("\u00A9 2026 the Ident Tools developers"), QPoint(50, 25));
    BitBtn1 = makeOkButton(QRect(180, 50, 75, 25));
    Edit1 = makeContact(QStringLiteral("ident-tools@example.org"), QRect(10, 60, contactWidth, 13));
    Edit1->setToolTip(Edit1->text()); // the whole address, should the field be too narrow for it
    setTabOrder(BitBtn1, Edit1);
    BitBtn1->setFocus();
    PlaceAtScreenCentre(*this);
}
