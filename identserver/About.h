// TAboutForm: the ident server's About box, shown modally and freed when it closes.
#pragma once

#include "platform/forms/AboutDialog.h"

// Each program has its own About box under the module name About; the namespace keeps them apart.
namespace identserver {

// Picture, version line, the two notices, contact field and OK (BitBtn1Click closes it).
class TAboutForm : public AboutDialog
{
public:
    explicit TAboutForm(QWidget* owner);

    QLabel* Label3 = nullptr;
};

} // namespace identserver
