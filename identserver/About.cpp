// The About box: picture, version line, notices, contact field and its OK button.
#include "identserver/About.h"

#include "platform/forms/FormLook.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace {

constexpr int contactWidth = 165;

template <typename Control> Control* place(QWidget* parent, const char* name, int left, int top)
{
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->move(left, top);
    return control;
}

} // namespace

identserver::TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner)
{
    createControls();
}

void identserver::TAboutForm::createControls()
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    // A dialog border with a title and no title-bar buttons: OK is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(261, 85);
    setFont(DialogFont());
    setToolTip(QStringLiteral("Ident Server: answers ident queries on port 113"));

    Image1 = place<QLabel>(this, "Image1", 10, 10);
    Image1->resize(32, 32);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(QPixmap(QStringLiteral(":/pictures/about-box.png")));

    Label1 = place<QLabel>(this, "Label1", 50, 6);
    Label1->setText(QStringLiteral("Ident Server (RFC1413) v96.04.11"));
    Label3 = place<QLabel>(this, "Label3", 50, 21);
    Label3->setText(QStringLiteral("Written by the Ident Tools developers."));
    Label2 = place<QLabel>(this, "Label2", 50, 36);
    Label2->setText(QStringLiteral("Released to the public domain."));
    for (QLabel* label : {Label1, Label3, Label2})
        label->adjustSize();

    Edit1 = place<QLineEdit>(this, "Edit1", 5, 65);
    // Wider than the stored 91 pixels, which cut the address: up to just short of OK.
    Edit1->resize(contactWidth, 13);
    Edit1->setReadOnly(true);
    Edit1->setFrame(false);
    Edit1->setText(QStringLiteral("ident-tools@example.org"));
    Edit1->setCursorPosition(0); // the start of the address shows, should a font be wider still
    QPalette face = Edit1->palette();
    face.setColor(QPalette::Base, palette().color(QPalette::Window));
    Edit1->setPalette(face);
    Edit1->setTextMargins(0, 0, 0, 0);
    Edit1->setContentsMargins(0, 0, 0, 0);

    BitBtn1 = place<QPushButton>(this, "BitBtn1", 180, 55);
    BitBtn1->resize(75, 25);
    BitBtn1->setText(QStringLiteral("OK"));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    PlaceAtScreenCentre(*this); // not over its owner
}

void identserver::TAboutForm::BitBtn1Click()
{
    accept();
}
