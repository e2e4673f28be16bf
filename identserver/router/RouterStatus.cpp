// RouterStatus: the user's texts for each state.
#include "identserver/router/RouterStatus.h"

// Turns the state into the sentence shown to the user. Open, Refused and NotPublic build detail
// into it, so it must be filled for those states; the others ignore it.
QString RouterStatus::Text() const
{
    switch (state) {
    case State::None:
        return {};
    case State::Asking:
        return QStringLiteral("Asking the router to open port 113...");
    case State::Open:
        return QStringLiteral("Port 113 open on the router at ") + detail;
    case State::NoRouter:
        return QStringLiteral("No router answered (UPnP, NAT-PMP, PCP)");
    case State::Refused:
        return QStringLiteral("The router refused: ") + detail;
    case State::HeldElsewhere:
        return QStringLiteral("Port 113 on the router is held by another computer");
    case State::NotPublic:
        return QStringLiteral("The router's outside address ") + detail +
               QStringLiteral(" is not public: another router or your provider's NAT stands before it, so lookups "
                              "from the Internet cannot reach this computer");
    }
    // Reached only for a value outside the enumerators, as each case returns. Without a default
    // label, compilers can warn about an unhandled new state.
    return {};
}
