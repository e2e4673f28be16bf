// Whole files for tests: what a file holds ("<missing>" when it cannot be read), and a file
// written with given bytes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray FileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// True when the file now holds exactly `content`.
inline bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}
