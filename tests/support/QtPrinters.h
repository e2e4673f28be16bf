// Readable GoogleTest output for Qt values (QString shows as text, not as UTF-16 units).
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
