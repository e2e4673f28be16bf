// OneLineValidator: keeps a field's text one line that a reply can carry: CR, LF and NUL are removed.
#pragma once

#include <QValidator>

class OneLineValidator : public QValidator
{
public:
    using QValidator::QValidator;

    // Removes every CR, LF and NUL from what is typed, pasted or set; the rest is taken as it is.
    State validate(QString& input, int& position) const override;
};
