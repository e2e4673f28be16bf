// RouterStatus: what became of asking the router for port 113, and its text for the user.
#pragma once

#include <QString>

class RouterStatus
{
public:
    enum class State {
        None,          // nothing asked: the item is off or the server inactive
        Asking,        // a request is on its way
        Open,          // detail: the router's outside address
        NoRouter,      // nothing answered
        Refused,       // detail: the router's reason
        HeldElsewhere, // the router gave another port: another computer holds 113
        NotPublic,     // detail: the outside address, which the Internet cannot reach
    };

    State state = State::None;
    QString detail;

    // The line shown in the menu and the tray tip; empty for None.
    QString Text() const;

    bool operator==(const RouterStatus&) const = default;
};
