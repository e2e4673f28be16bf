// RouterLeftover: the mappings that may still be on a router when the program ends, as the settings file keeps them.
#pragma once

#include "identserver/router/MappingRecord.h"

#include <QString>

#include <optional>
#include <vector>

// One key of section Ident holds every record, written only while something may be left
// mapped; a file of a user who never asked the router never has it.
class RouterLeftover
{
public:
    // "RouterLeftover"
    static QString key();

    // "NAT-PMP IPv4 192.168.1.1 113 until=1767500000", records separated by " | ".
    static QString encode(const std::vector<MappingRecord>& records);
    // The records of a value; a malformed one is left out (the key is the program's own,
    // but a file may have been edited by hand).
    static std::vector<MappingRecord> decode(const QString& value);
};
