// TrayTip: the lines of the ident server's tray tip, composed from what the server is doing.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>

class TrayTip
{
public:
    struct LastLookup
    {
        std::chrono::system_clock::time_point time;
        std::string address; // the asker's, as text
    };

    // Everything the tip says.
    struct State
    {
        bool active = false; // serving: the texts it started with; else "Ident Server not active"
        QString userId;      // the texts of the start
        QString system;
        QString noUser;          // while serving: why the edits name no user now ("No User ID"); empty: they do
        int busyPort = 0;        // while the busy port is tried again: its number, and the time between tries
        int retrySeconds = 0;    // 0: no retrying
        QStringList routerLines; // what the router did, one line per address family
        std::optional<LastLookup> lastLookup;
    };

    // The status line of old first ("Ident Server [<user> <system>]" or "Ident Server not active"), then why lookups
    // get the error (while serving without a user to name), the port's retrying (while it lasts), the router's lines
    // and the last lookup (at local time, hours and minutes).
    static QStringList lines(const State& state);
    // The lines as the tray shows them: one under the other, each cut to 63 characters ending in "..." when longer.
    static QString text(const State& state);
};
