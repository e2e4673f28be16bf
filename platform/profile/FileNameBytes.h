// File names as the system has them (bytes) and as text, without loss for names that are not valid UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

// The name as text: UTF-8 decoded, and each byte that is no part of a valid UTF-8 sequence as
// the lone surrogate U+DC80 to U+DCFF, so that FileNameBytes gives the very bytes back.
QString FileNameText(const QByteArray& bytes);

// The bytes of a name made by FileNameText (or any text): UTF-8, with each lone surrogate
// U+DC80 to U+DCFF as the byte it stands for.
QByteArray FileNameBytes(const QString& text);
