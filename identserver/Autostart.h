// TAutostart: the ident server's XDG autostart entry, which starts it at login.
#pragma once

#include <QString>

class TAutostart
{
public:
    // The entry for `program`, the full path of the program file to start.
    explicit TAutostart(QString program);

    // <config>/autostart/ident-server.desktop; <config> is $XDG_CONFIG_HOME or ~/.config.
    static QString entryFile();

    // True when the entry exists, starts this very program, and is not disabled by the
    // desktop (Hidden=true, X-GNOME-Autostart-enabled=false).
    bool enabled() const;
    // Writes the entry (atomically: a complete new file or the old one) or removes it.
    // Throws std::runtime_error "Unable to write to <file>", "Unable to remove <file>", or
    // "Start at login cannot name <program>" when its path cannot be written in an entry.
    void setEnabled(bool on) const;

    // The Exec value that starts `program` with no arguments, quoted and escaped as desktop
    // entries need it; empty when the path cannot be written in an entry (ExecValueFor).
    static QString execValue(const QString& program);
    // The program an Exec value starts (its first argument, unescaped); empty when malformed.
    static QString programOf(const QString& execValue);

private:
    QString program_;
};
