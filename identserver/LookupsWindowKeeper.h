// LookupsWindowKeeper: the window of the recent lookups, made the first time it is opened and kept up to date.
#pragma once

#include <QIcon>

#include <memory>

class RecentLookups;
class RecentLookupsWindow;

class LookupsWindowKeeper
{
public:
    // `lookups` outlive the keeper; the window bears `icon`.
    LookupsWindowKeeper(RecentLookups& lookups, QIcon icon);
    ~LookupsWindowKeeper();
    LookupsWindowKeeper(const LookupsWindowKeeper&) = delete;
    LookupsWindowKeeper& operator=(const LookupsWindowKeeper&) = delete;

    // Opens the window (made the first time), or brings it forward.
    void show();
    // The lookups changed: an open window follows within a moment.
    void lookupsChanged();
    // The window; null until it was first opened.
    RecentLookupsWindow* window() const { return window_.get(); }

private:
    RecentLookups& lookups_;
    QIcon icon_;
    std::unique_ptr<RecentLookupsWindow> window_;
};
