// EditedIdentity: the edits' texts converted to the reply's bytes on each change, and what they lack said.
#include "identserver/EditedIdentity.h"

#include "protocol/IdentProtocol.h"

#include <QLineEdit>

#include <utility>

namespace {

std::string bytesOf(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

} // namespace

EditedIdentity::EditedIdentity(QLineEdit& userIdEdit, QLineEdit& systemEdit,
                               std::function<void(const QString& noUser)> changed, QObject* parent)
    : QObject(parent), userIdEdit_(userIdEdit), systemEdit_(systemEdit), changed_(std::move(changed))
{
    setObjectName(QStringLiteral("Identity"));
    keep();
    connect(&systemEdit, &QLineEdit::textChanged, this, &EditedIdentity::keep);
    connect(&userIdEdit, &QLineEdit::textChanged, this, &EditedIdentity::keep);
}

void EditedIdentity::keep()
{
    identity_ = IdentResponder::Identity{bytesOf(systemEdit_.text()), bytesOf(userIdEdit_.text())};
    changed_(noUserReason());
}

QString EditedIdentity::noUserReason() const
{
    if (NamesUser(identity_.system, identity_.userId))
        return {};
    return identity_.userId.empty() ? QStringLiteral("No User ID") : QStringLiteral("No System");
}
