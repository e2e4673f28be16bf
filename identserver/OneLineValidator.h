// OneLineValidator: keeps a field's text one line that a reply can carry: CR, LF and NUL are removed.
#pragma once

#include <QString>
#include <QValidator>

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
