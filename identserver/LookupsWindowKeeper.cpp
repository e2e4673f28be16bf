// LookupsWindowKeeper: one RecentLookupsWindow, made on demand, shown and raised, told of changes.
#include "identserver/LookupsWindowKeeper.h"

#include "identserver/RecentLookupsWindow.h"

#include <utility>

LookupsWindowKeeper::LookupsWindowKeeper(RecentLookups& lookups, QIcon icon) : lookups_(lookups), icon_(std::move(icon))
{
}

LookupsWindowKeeper::~LookupsWindowKeeper() = default;

void LookupsWindowKeeper::show()
{
    if (!window_) {
        window_ = std::make_unique<RecentLookupsWindow>(lookups_);
        window_->setWindowIcon(icon_);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void LookupsWindowKeeper::lookupsChanged()
{
    if (window_)
        window_->lookupsChanged();
}
