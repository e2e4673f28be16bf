// RouterStatus: the user's texts for each state, and the state for each answer.
#include "identserver/router/RouterStatus.h"

#include <QList>

namespace {

RouterStatus statusOf(RouterStatus::State state, const std::string& detail = {})
{
    return RouterStatus{state, QString::fromStdString(detail)};
}

} // namespace

RouterStatus RouterStatus::Of(const MappingAnswer& answer)
{
    using Kind = MappingAnswer::Kind;
    switch (answer.kind) {
    case Kind::NoAnswer:
        return statusOf(State::NoRouter);
    case Kind::Granted:
        return statusOf(State::Open, answer.outsideAddress);
    case Kind::Refused:
        return statusOf(State::Refused, answer.reason);
    case Kind::HeldElsewhere:
        return statusOf(State::HeldElsewhere);
    case Kind::OtherPort:
        return statusOf(State::OtherPort, std::to_string(answer.offeredPort));
    case Kind::NotPublic:
        return statusOf(State::NotPublic, answer.outsideAddress);
    case Kind::NoUsableAddress:
        return statusOf(State::NoUsableAddress, answer.outsideAddress);
    case Kind::NotGlobal:
        return statusOf(State::NotGlobal, answer.outsideAddress);
    }
    return statusOf(State::NoRouter);
}

RouterStatus RouterStatus::NoRenewal(const std::string& protocol)
{
    return statusOf(State::RenewalUnanswered, protocol);
}

QString RouterStatus::Printable(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const char32_t c : text.toUcs4()) { // whole code points: letters beyond the BMP stay
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            continue;
        default:
            kept.append(QString::fromUcs4(&c, 1));
        }
    }
    return kept;
}

QString RouterStatus::Text() const
{
    const QString shown = Printable(detail);
    switch (state) {
    case State::None:
        return {};
    case State::Asking:
        return QStringLiteral("Asking the router to open port 113...");
    case State::Open:
        return QStringLiteral("Port 113 open on the router at ") + shown;
    case State::NoRouter:
        return QStringLiteral("No router answered (UPnP, NAT-PMP, PCP)");
    case State::Refused:
        return QStringLiteral("The router refused: ") + shown;
    case State::HeldElsewhere:
        return QStringLiteral("Port 113 on the router is held by another computer");
    case State::NotPublic:
        return QStringLiteral("The router's outside address ") + shown +
               QStringLiteral(" is not public: another router or your provider's NAT stands before it, so lookups "
                              "from the Internet cannot reach this computer");
    case State::OtherPort:
        return QStringLiteral("The router offered port ") + shown +
               QStringLiteral(" instead of 113: another computer may hold 113, or the router may not allow it");
    case State::NoUsableAddress:
        return shown.isEmpty()
                   ? QStringLiteral("The router gave no usable outside address")
                   : QStringLiteral("The router gave no usable outside address (") + shown + QStringLiteral(")");
    case State::NotGlobal:
        return QStringLiteral("This computer's IPv6 address ") + shown +
               QStringLiteral(" cannot be reached from the Internet");
    case State::RenewalUnanswered:
        return QStringLiteral("The router did not answer the renewal (") + shown + QStringLiteral(")");
    }
    return {};
}
