// TAboutForm: the ident server's About box, shown modally and freed when it closes.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Each program has its own About box under the module name About; the namespace keeps them apart.
namespace identserver {

class TAboutForm : public QDialog
{
public:
    explicit TAboutForm(QWidget* owner);

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* BitBtn1 = nullptr;

    // OK: closes the dialog.
    void BitBtn1Click();

private:
    void createControls();
};

} // namespace identserver
