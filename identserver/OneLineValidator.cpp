// OneLineValidator: CR, LF, NUL and the field's own refused characters taken out of the text, the cursor kept where
// it was among the rest; a reply field's edit made of it.
#include "identserver/OneLineValidator.h"

#include <QLineEdit>

#include <limits>
#include <utility>

OneLineValidator::OneLineValidator(QObject* parent, QString alsoRemoved)
    : QValidator(parent), alsoRemoved_(std::move(alsoRemoved))
{
}

bool OneLineValidator::removed(QChar c) const
{
    return c == u'\r' || c == u'\n' || c == QChar(u'\0') || alsoRemoved_.contains(c);
}

QValidator::State OneLineValidator::validate(QString& input, int& position) const
{
    int removedBeforeCursor = 0;
    QString kept;
    kept.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (!removed(input.at(i)))
            kept += input.at(i);
        else if (i < position)
            ++removedBeforeCursor;
    }
    input = kept;
    position -= removedBeforeCursor;
    return Acceptable;
}

void makeReplyFieldEdit(QLineEdit& edit, const QString& alsoRemoved)
{
    edit.setValidator(new OneLineValidator(&edit, alsoRemoved));
    edit.setPlaceholderText(QStringLiteral("none: lookups get an error"));
    edit.setMaxLength(std::numeric_limits<int>::max());
}
