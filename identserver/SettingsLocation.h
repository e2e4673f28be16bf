// Where a program keeps its settings file: beside the program when it may write there, else in the user's configuration
// folder.
#pragma once

#include <QString>

// `path` with the extension of its file name (from the last dot of the name on) replaced by
// `extension`; `extension` is appended when the name has no dot.
QString ChangeFileExt(const QString& path, const QString& extension);

// The full path of the running program file: Qt's, or the system's (/proc/self/exe, as
// FileNameText) when Qt's is empty or cannot stand for the file's name (a folder whose
// name is not valid UTF-8).
QString programFileName();

// The user's home folder: $HOME when set and not empty, else the home of the user's entry in
// the password database.
QString homeFolder();

// The per-user configuration folder for `programName`: <config>/<programName>, where <config>
// is $XDG_CONFIG_HOME when it is an absolute path (a relative one is ignored, as the XDG rules
// say) and else <home>/.config.
QString userConfigFolder(const QString& programName);

// `besideProgram` when its folder can be written, or when the file exists there and can be
// written; otherwise the same file name in `userFolder`, which is made when missing. Never
// fails: a folder that cannot be made shows when the file is written.
QString settingsFileLocation(const QString& besideProgram, const QString& userFolder);

// The ident server's settings file: beside the program (its path with ".INI") when it can be written there, else
// the same name in the user's configuration folder for "ident-server".
QString programSettingsFile();
