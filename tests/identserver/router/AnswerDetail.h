// answerDetail: what a mapping answer names beside its kind, as the router tests' tables expect it.
#pragma once

#include "identserver/router/RouterProtocol.h"

#include <string>

// The reason of a refusal, the port offered instead of 113, else the outside address.
inline std::string answerDetail(const MappingAnswer& answer)
{
    if (answer.kind == MappingAnswer::Kind::Refused)
        return answer.reason;
    if (answer.kind == MappingAnswer::Kind::OtherPort)
        return std::to_string(answer.offeredPort);
    return answer.outsideAddress;
}
