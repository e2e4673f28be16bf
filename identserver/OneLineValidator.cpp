// OneLineValidator: CR, LF and NUL taken out of the text, the cursor kept where it was among the rest.
#include "identserver/OneLineValidator.h"

namespace {

bool breaksTheLine(QChar c)
{
    return c == u'\r' || c == u'\n' || c == QChar(u'\0');
}

} // namespace

QValidator::State OneLineValidator::validate(QString& input, int& position) const
{
    int removedBeforeCursor = 0;
    QString kept;
    kept.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (!breaksTheLine(input.at(i)))
            kept += input.at(i);
        else if (i < position)
            ++removedBeforeCursor;
    }
    input = kept;
    position -= removedBeforeCursor;
    return Acceptable;
}
