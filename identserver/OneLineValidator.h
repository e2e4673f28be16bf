// OneLineValidator: keeps a field's text one line that a reply can carry: CR, LF and NUL are removed; and the edit of
// such a field.
#pragma once

#include <QString>
#include <QValidator>

class QLineEdit;

class OneLineValidator : public QValidator
{
public:
    // `alsoRemoved`: characters the field may not hold besides CR, LF and NUL (for the System,
    // the colon that would end its field in a reply).
    explicit OneLineValidator(QObject* parent, QString alsoRemoved = {});

    // Removes every CR, LF and NUL (and each of `alsoRemoved`) from what is typed, pasted or
    // set; the rest is taken as it is.
    State validate(QString& input, int& position) const override;

private:
    bool removed(QChar c) const;

    QString alsoRemoved_;
};

// Makes `edit` the edit of a reply's field: one line without `alsoRemoved` (OneLineValidator), of any length (not the
// edits' default 32,767 characters), saying when empty what serving makes of it.
void makeReplyFieldEdit(QLineEdit& edit, const QString& alsoRemoved = {});
