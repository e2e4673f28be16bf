// The tray tip of several lines: each line is cut to the tip's length on its own.
#include "taskicon/TaskIcon.h"
#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

TEST(TipLines, EachLineCutOnItsOwn)
{
    const QString first = QStringLiteral("Ident Server [guest UNIX]");
    const QString longLine = QString(70, u'b');
    EXPECT_EQ(TTaskIcon::tipText(first + u'\n' + longLine), first + u'\n' + QString(60, u'b') + QStringLiteral("..."));
    EXPECT_EQ(TTaskIcon::tipText(QString(70, u'a') + QStringLiteral("\nshort")),
              QString(60, u'a') + QStringLiteral("...\nshort"));
    EXPECT_EQ(TTaskIcon::tipText(first), first);
}
