// OnlyConnectedHostsSetting: the flag read and set, the responder's rule and the menu's check following it.
#include "identserver/OnlyConnectedHostsSetting.h"

#include "identserver/SettingsFile.h"
#include "identserver/TrayMenu.h"
#include "identserver/serving/IdentResponder.h"

#include <utility>

OnlyConnectedHostsSetting::OnlyConnectedHostsSetting(IdentResponder& responder, SettingsFile& settings, TTrayMenu& menu,
                                                     std::function<void()> changed, QObject* parent)
    : QObject(parent), responder_(responder), settings_(settings), menu_(menu), changed_(std::move(changed))
{
    setObjectName(QStringLiteral("OnlyConnectedHosts"));
    connect(&menu, &QMenu::aboutToShow, this,
            [this] { menu_.setOnlyConnectedHostsWork(responder_.connectedHostsWork()); });
}

void OnlyConnectedHostsSetting::readStored()
{
    responder_.onlyConnectedHosts = settings_.read(SettingsFile::OnlyConnectedHosts);
    menu_.setOnlyConnectedHosts(responder_.onlyConnectedHosts);
}

bool OnlyConnectedHostsSetting::on() const
{
    return responder_.onlyConnectedHosts;
}

void OnlyConnectedHostsSetting::setOn(bool on)
{
    responder_.onlyConnectedHosts = on;
    menu_.setOnlyConnectedHosts(on);
    settings_.set(SettingsFile::OnlyConnectedHosts, on);
    changed_();
}
