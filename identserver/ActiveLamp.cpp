// ActiveLamp: the two pictures of the lamp made once, the button given the one that fits.
#include "identserver/ActiveLamp.h"

#include "identserver/ServerPictures.h"

#include <QAbstractButton>

ActiveLamp::ActiveLamp(QAbstractButton& button)
    : button_(button), lit_(activeLampPicture(true)), dark_(activeLampPicture(false))
{
    button_.setIcon(dark_);
}

void ActiveLamp::show(bool listening)
{
    button_.setIcon(listening ? lit_ : dark_);
}
