// EditedIdentity: the User ID and System edits' texts as a reply names them, kept as they change.
#pragma once

#include "identserver/serving/IdentResponder.h"

#include <QObject>
#include <QString>

#include <functional>

class QLineEdit;

class EditedIdentity : public QObject
{
public:
    // `changed` gets, at once and at each change, why the texts name no user in a reply (which is then the error):
    // "No User ID", "No System", or empty when they do.
    EditedIdentity(QLineEdit& userIdEdit, QLineEdit& systemEdit, std::function<void(const QString& noUser)> changed,
                   QObject* parent);

    // The texts in the system's code page, converted when they change rather than per reply.
    const IdentResponder::Identity& identity() const { return identity_; }

private:
    void keep();
    QString noUserReason() const;

    QLineEdit& userIdEdit_;
    QLineEdit& systemEdit_;
    std::function<void(const QString& noUser)> changed_;
    IdentResponder::Identity identity_;
};
