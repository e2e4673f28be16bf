// TAboutForm: the About box's stored layout and its OK button.
#include "identclient/About.h"

#include "platform/forms/FormLook.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace {
constexpr int clientWidth = 261;
constexpr int clientHeight = 81;
constexpr int contactWidth = 165;
} // namespace

identclient::TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner)
{
    createControls();
}

void identclient::TAboutForm::createControls()
{
    setObjectName("AboutForm");
    setWindowTitle("About");
    // Dialog border without title-bar buttons: OK is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(clientWidth, clientHeight);
    setFont(DialogFont());

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(10, 10, 32, 32);
    Image1->setPixmap(QPixmap(":/pictures/about-box.png"));
    Image1->setAlignment(Qt::AlignCenter);

    Label1 = new QLabel("Ident Client (RFC1413) v1.0", this);
    Label1->setObjectName("Label1");
    Label1->move(50, 10);
    Label1->adjustSize();

    Label2 = new QLabel("\u00A9 2026 the Ident Tools developers", this);
    Label2->setObjectName("Label2");
    Label2->move(50, 25);
    Label2->adjustSize();

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(180, 50, 75, 25);
    BitBtn1->setDefault(true); // Enter clicks it
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    Edit1 = new QLineEdit("ident-tools@example.org", this);
    Edit1->setObjectName("Edit1");
    // Wider than the stored 91 pixels, which cut the address: up to just short of OK.
    Edit1->setGeometry(10, 60, contactWidth, 13);
    Edit1->setReadOnly(true);
    Edit1->setFrame(false);
    Edit1->setCursorPosition(0);
    Edit1->setToolTip(Edit1->text()); // the whole address, should the field be too narrow for it
    // In the colour of the dialog face.
    QPalette palette = Edit1->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    Edit1->setPalette(palette);

    setTabOrder(BitBtn1, Edit1);
    BitBtn1->setFocus();

    PlaceAtScreenCentre(*this);
}

void identclient::TAboutForm::BitBtn1Click()
{
    accept();
}
