// Test helper: writes a settings file's user ID over and over, two values in turn, until it is killed.
#include "platform/profile/ProfileString.h"

#include <unistd.h>

namespace {

constexpr int rounds = 100000; // a bound; the test kills it long before

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString values[] = {QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[2])};
    for (int round = 0; round < rounds; ++round) {
        if (!WritePrivateProfileString(QStringLiteral("Ident"), QStringLiteral("UserID"), values[round % 2], file))
            return 1;
        if (round == 0 && ::write(STDOUT_FILENO, "ready\n", 6) != 6)
            return 1;
    }
    return 0;
}
