// What a user can do when the ident server cannot listen: one line of advice under the component's message.
#pragma once

#include <QString>

// Where the installed package puts the program; it grants that file the port capability itself.
inline const QString packagedProgram = QStringLiteral("/usr/bin/ident-server");

// For "Permission denied": the setcap command that lets the program at `programPath` listen on
// `port`, or, for the packaged program, how to have the package set it again. Either ends
// in the command itself, after "with: ".
QString PermissionAdvice(int port, const QString& programPath);
// For "Address already in use": that another program holds `port`, named when `holder` is not
// empty, and how to stop it.
QString AddressInUseAdvice(int port, const QString& holder);
// The advice for a failed listen with WinSock code `error` on `port` (the holder looked up in
// /proc); empty for a failure that has none.
QString listenFailureAdvice(int error, int port, const QString& programPath);
// `text` as one word of a shell command line: quoted when it holds anything but plain characters.
QString ShellWord(const QString& text);
