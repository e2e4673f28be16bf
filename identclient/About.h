// TAboutForm: the ident client's About box, shown modally and freed when it closes.
#pragma once

#include "platform/forms/AboutDialog.h"

// Each program has its own About box under the module name About; the namespace keeps them apart.
namespace identclient {

// Picture, version line, notice, OK (BitBtn1Click closes it) and contact field.
class TAboutForm : public AboutDialog
{
public:
    explicit TAboutForm(QWidget* owner);
};

} // namespace identclient
