// ActiveLamp: the Active button's lamp, lit while the server listens and dark while not.
#pragma once

#include <QIcon>

class QAbstractButton;

class ActiveLamp
{
public:
    // The button starts with the dark lamp.
    explicit ActiveLamp(QAbstractButton& button);

    // Lit while the server listens, whatever the button's own state (it is down, and the lamp
    // dark, while a busy port is tried again).
    void show(bool listening);

    const QIcon& lit() const { return lit_; }
    const QIcon& dark() const { return dark_; }

private:
    QAbstractButton& button_;
    QIcon lit_;
    QIcon dark_;
};
