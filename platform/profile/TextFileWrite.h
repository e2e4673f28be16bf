// Writing a whole text file so that a failure, a full disk or a kill leaves its old content or its new one.
#pragma once

#include <QByteArray>
#include <QString>

class FileCalls;

// Replaces the content of `fileName` (made when missing) by `content`; true once all of it
// is on the disk. A new file is written beside it, synced and renamed over it. When the
// folder may not be written but the file may, the file is written in place: its room is
// reserved first, then the content goes in with one write (line feeds overwrite the rest
// of a longer old content until the file is cut to its new length). False when the file
// may not be written or any step fails; the file then holds its old content.
bool WriteTextFile(const QString& fileName, const QByteArray& content);
// The same through `calls` (tests fail one of them).
bool WriteTextFile(const QString& fileName, const QByteArray& content, FileCalls& calls);
