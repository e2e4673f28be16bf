// RouterPortSetting: the mapper made for the listening port, wanted as the setting and the serving say.
#include "identserver/RouterPortSetting.h"

#include "identserver/RouterLog.h"
#include "identserver/SettingsFile.h"
#include "identserver/router/RouterLeftover.h"

#include <cstdint>
#include <exception>

namespace {

// Turns the port text into a number for the mapper, and links that mapper to the stored setting
// and the serving state. A choice changes only the flag and the pending settings; the mapper
// learns of it at the next follow(), which wants the port while flag and serving are both true.
std::uint16_t portNumber(const std::string& text)
{
    try {
        const int number = std::stoi(text);
        if (number > 0 && number <= 65535)
            return static_cast<std::uint16_t>(number);
    } catch (const std::exception&) {
    }
    // Text that stoi rejects and numbers outside 1 to 65535 both end here: "0" and "70000" give
    // 113.
    return 113;
}

} // namespace

RouterPortSetting::RouterPortSetting(const std::string& listenPort, const RouterPortMapper::ProtocolMaker& protocols,
                                     const RouterPortMapper::Environment& environment, SettingsFile& settings,
                                     QObject* parent)
    : QObject(parent), mapper_(new RouterPortMapper(this, portNumber(listenPort), protocols, environment)),
      settings_(settings)
{
    setObjectName(QStringLiteral("RouterPort"));
    mapper_->setObjectName(QStringLiteral("PortMapper"));
    mapper_->OnStatusChanged = [this] {
        logRouterStatus(*mapper_); // the session's log keeps what the router did for each family
        if (OnStatusChanged)
            OnStatusChanged();
    };
    mapper_->OnLeftoverChanged = [this] {
        if (OnLeftoverChanged)
            OnLeftoverChanged();
    };
}

void RouterPortSetting::readStored()
{
    on_ = settings_.read(SettingsFile::RouterPort);
    storedLeftover_ = settings_.readText(RouterLeftover::key());
    // The stored text is set before this call, so keepLeftover() has the file's value to compare
    // with if the mapper reports a change meanwhile.
    mapper_->giveBackLeftover(RouterLeftover::decode(storedLeftover_));
}

bool RouterPortSetting::keepLeftover()
{
    const QString value = leftover();
    if (value == storedLeftover_)
        return false;
    // Remembered before the file is written, so another call without a further change returns
    // false.
    storedLeftover_ = value;
    settings_.setText(RouterLeftover::key(), value);
    return true;
}

void RouterPortSetting::choose(bool on)
{
    on_ = on;
    settings_.set(SettingsFile::RouterPort, on);
}

QString RouterPortSetting::leftover() const
{
    return RouterLeftover::encode(mapper_->leftover());
}

void RouterPortSetting::follow(bool serving)
{
    mapper_->setWanted(on_ && serving);
}

void RouterPortSetting::release()
{
    mapper_->finish();
}

QStringList RouterPortSetting::statusLines() const
{
    return mapper_->statusLines();
}
