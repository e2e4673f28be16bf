// RouterStatus: what became of asking the router for port 113, and its text for the user.
#pragma once

#include "identserver/router/RouterProtocol.h"

#include <QString>

#include <string>

class RouterStatus
{
public:
    enum class State {
        None,              // nothing asked: the item is off or the server inactive
        Asking,            // a request is on its way
        Open,              // detail: the router's outside address (IPv6: this computer's)
        NoRouter,          // nothing answered
        Refused,           // detail: the router's reason
        HeldElsewhere,     // the router says another computer holds 113
        NotPublic,         // detail: the outside address, which the Internet cannot reach
        OtherPort,         // detail: the port the router offered instead of 113
        NoUsableAddress,   // detail: the address the router named (may be empty)
        NotGlobal,         // detail: this computer's IPv6 address, which the Internet cannot reach
        RenewalUnanswered, // detail: the protocol that held the mapping
    };

    State state = State::None;
    QString detail;

    // The status a protocol's answer calls for; NoAnswer is NoRouter.
    static RouterStatus Of(const MappingAnswer& answer);
    // A renewal that the holding protocol's router did not answer.
    static RouterStatus NoRenewal(const std::string& protocol);

    // The line shown in the menu and the tray tip; empty for None. What came from the router
    // is shown without control, format or bidi characters.
    QString Text() const;

    // `text` without control characters, format characters (the bidi overrides and marks among
    // them) and line and paragraph separators; a lone surrogate becomes U+FFFD.
    static QString Printable(const QString& text);

    bool operator==(const RouterStatus&) const = default;
};
