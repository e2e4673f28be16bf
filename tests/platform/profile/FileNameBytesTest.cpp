// File names as bytes and as text: any bytes come back from their text, and only valid UTF-8 reads as characters.
#include "platform/profile/FileNameBytes.h"

#include <gtest/gtest.h>

namespace {

TEST(FileNameBytes, AnyBytesComeBackFromTheirText)
{
    const QByteArray cases[] = {
        "/usr/bin/ident-server",
        "/home/m\xc3\xbcller/\xe2\x82\xac/\xf0\x9f\x98\x80", // valid UTF-8 of every length
        "/tmp/\xff\xfe/x",                                   // bytes that start no sequence
        "/tmp/\xc3",                                         // a sequence cut at the end
        "/tmp/\xc0\xaf",                                     // an overlong slash
        "/tmp/\xe0\x80\xaf/x",                               // an overlong slash of three bytes
        "/tmp/\xf0\x80\x80\xaf",                             // and of four
        "/tmp/\xed\xa0\x80",                                 // an encoded surrogate
        "/tmp/\xf4\x90\x80\x80",                             // beyond U+10FFFF
        QByteArray("/tmp/\xed\xb3\xbf\xc3\xbf", 11),         // the escape's own code point, then valid UTF-8
    };
    for (const QByteArray& bytes : cases) {
        EXPECT_EQ(FileNameBytes(FileNameText(bytes)), bytes) << bytes.toHex().constData();
        // An overlong form is no character: it never reads as the one it would encode.
        EXPECT_EQ(FileNameText(bytes).count(u'/'), bytes.count('/')) << bytes.toHex().constData();
        if (QString::fromUtf8(bytes).toUtf8() == bytes) {
            EXPECT_EQ(FileNameText(bytes), QString::fromUtf8(bytes)) << bytes.toHex().constData();
        }
    }
}

} // namespace
