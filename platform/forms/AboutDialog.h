// AboutDialog: the About box of both programs: its frame, picture, lines of text, contact field and OK button.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// Each program's TAboutForm is one, with its own texts and places; the controls carry the
// names of the stored layouts, each also its object name.
class AboutDialog : public QDialog
{
public:
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* BitBtn1 = nullptr;

    // OK: closes the dialog.
    void BitBtn1Click();

protected:
    // The frame of an About box: caption "About", a dialog border with no title-bar buttons
    // (OK is the way out), the fixed client size and the dialog font.
    AboutDialog(QWidget* owner, QSize clientSize);

    // "Image1": the About picture, centred in its 32 x 32 frame at `at`.
    QLabel* makePicture(QPoint at);
    // A label of `text` at `at`, as wide as its text.
    QLabel* makeLine(const char* name, const QString& text, QPoint at);
    // "Edit1": the contact address, read-only, without border or margins, in the colour of the
    // dialog face, its start showing should a font be wider than the field.
    QLineEdit* makeContact(const QString& address, QRect geometry);
    // "BitBtn1": the platform's OK button with its check mark, which Enter clicks: BitBtn1Click.
    QPushButton* makeOkButton(QRect geometry);
};
