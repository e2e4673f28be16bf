// The About box's frame and controls, as both programs' About boxes have them.
#include "platform/forms/AboutDialog.h"

#include "platform/forms/FormLook.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

AboutDialog::AboutDialog(QWidget* owner, QSize clientSize) : QDialog(owner)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(clientSize);
    setFont(DialogFont());
}

void AboutDialog::BitBtn1Click()
{
    accept();
}

QLabel* AboutDialog::makePicture(QPoint at)
{
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(QRect(at, QSize(32, 32)));
    image->setAlignment(Qt::AlignCenter);
    image->setPixmap(QPixmap(QStringLiteral(":/pictures/about-box.png")));
    return image;
}

QLabel* AboutDialog::makeLine(const char* name, const QString& text, QPoint at)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::fromLatin1(name));
    label->move(at);
    label->adjustSize();
    return label;
}

QLineEdit* AboutDialog::makeContact(const QString& address, QRect geometry)
{
    auto* edit = new QLineEdit(address, this);
    edit->setObjectName(QStringLiteral("Edit1"));
    edit->setGeometry(geometry);
    edit->setReadOnly(true);
    edit->setFrame(false);
    edit->setCursorPosition(0);
    QPalette face = edit->palette();
    face.setColor(QPalette::Base, palette().color(QPalette::Window));
    edit->setPalette(face);
    edit->setTextMargins(0, 0, 0, 0);
    edit->setContentsMargins(0, 0, 0, 0);
    return edit;
}

QPushButton* AboutDialog::makeOkButton(QRect geometry)
{
    auto* ok = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setGeometry(geometry);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    return ok;
}
