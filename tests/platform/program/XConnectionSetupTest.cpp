// The X connection's setup: authority files as xauth writes them, the cookie chosen as the X library chooses it, the
// request's bytes.
#include "platform/program/XConnectionSetup.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Checks the parser, the cookie choice and the request builder separately, each against literal
// bytes or small tables of entries. The parser is fed a file made by the real xauth program, while
// the other two get entries built in memory by a shared helper. The machine's own host name links
// the first two tests, because local entries carry it as their address and a fixed name would
// match on one machine only. Binary fields are written as std::string literals with the s suffix,
// so that zero bytes inside them count towards the length.
std::string thisHost()
{
    std::array<char, 256> name{};
    ::gethostname(name.data(), name.size() - 1);
    return name.data();
}

XAuthority entry(std::uint16_t family, std::string address, std::string number, std::string name, std::string data)
{
    return {family, std::move(address), std::move(number), std::move(name), std::move(data)};
}

TEST(XConnectionSetup, TheFileXauthWritesReadsBackEntryByEntry)
{
    // The test needs the real tool to write its input, so a machine without it skips the test
    // instead of failing.
    if (QStandardPaths::findExecutable(QStringLiteral("xauth")).isEmpty())
        GTEST_SKIP() << "xauth is not installed";
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("authority"));
    // The lone dot is xauth's shorthand for MIT-MAGIC-COOKIE-1, which is why the first entry is
    // expected to read back with that full name.
    for (const QStringList& add : {QStringList{":5", ".", "00112233445566778899aabbccddeeff"},
                                   QStringList{"203.0.113.7:2", "MIT-MAGIC-COOKIE-1", "ffee"}}) {
        QProcess xauth;
        // Each run adds to the same file, so the second entry lands after the first and the
        // indexes below follow the order of the adds.
        xauth.start(QStringLiteral("xauth"), QStringList{QStringLiteral("-f"), file, QStringLiteral("add")} + add);
        ASSERT_TRUE(xauth.waitForFinished(10000));
        ASSERT_EQ(xauth.exitCode(), 0);
    }
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const QByteArray bytes = read.readAll();
    // The size is passed explicitly because the file holds zero bytes, at which a plain C string
    // would end.
    const std::vector<XAuthority> entries = ParseXAuthorities(std::string_view(bytes.constData(), bytes.size()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].family, XFamilyLocal);
    EXPECT_EQ(entries[0].address, thisHost());
    EXPECT_EQ(entries[0].number, "5");
    EXPECT_EQ(entries[0].name, "MIT-MAGIC-COOKIE-1");
    EXPECT_EQ(entries[0].data, "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff"s);
    EXPECT_EQ(entries[1].family, XFamilyInternet);
    EXPECT_EQ(entries[1].address, "\xcb\x00\x71\x07"s);
    EXPECT_EQ(entries[1].number, "2");
    EXPECT_EQ(entries[1].data, "\xff\xee"s);
    // A file cut short keeps the whole entries before the cut.
    EXPECT_EQ(ParseXAuthorities(std::string_view(bytes.constData(), bytes.size() - 1)).size(), 1u);
    EXPECT_TRUE(ParseXAuthorities("").empty());
    // One byte is not even a whole family field, which takes two, so no entry comes out.
    EXPECT_TRUE(ParseXAuthorities("\x01"s).empty());
}

TEST(XConnectionSetup, TheCookieIsTheFirstThatMatchesHostAndDisplayUnlessXdmAuthorisationMatches)
{
    const std::string host = thisHost();
    // Each entry has its own letter as data, so the letter that comes back tells which entry was
    // chosen.
    const XAuthority otherHost = entry(XFamilyLocal, "elsewhere", "0", "MIT-MAGIC-COOKIE-1", "a");
    const XAuthority otherDisplay = entry(XFamilyLocal, host, "1", "MIT-MAGIC-COOKIE-1", "b");
    const XAuthority ours = entry(XFamilyLocal, host, "0", "MIT-MAGIC-COOKIE-1", "c");
    const XAuthority anyDisplay = entry(XFamilyLocal, host, "", "MIT-MAGIC-COOKIE-1", "d");
    const XAuthority wild = entry(XFamilyWild, "", "0", "MIT-MAGIC-COOKIE-1", "e");
    const XAuthority xdm = entry(XFamilyLocal, host, "0", "XDM-AUTHORIZATION-1", "f");
    const XAuthority unknownKind = entry(XFamilyLocal, host, "0", "SUN-DES-1", "g");
    const XAuthority remote = entry(XFamilyInternet, "\xcb\x00\x71\x07"s, "0", "MIT-MAGIC-COOKIE-1", "h");
    const struct
    {
        const char* what;
        std::vector<XAuthority> entries;
        std::uint16_t family;
        std::string address;
        // False only where a matching XDM entry is chosen over ours, although ours stands first in
        // the list; no cookie is returned then.
        bool known;
        std::string data; // of the chosen cookie; empty: none
    } cases[] = {
        {"no file", {}, XFamilyLocal, host, true, ""},
        {"another host's and display's, then ours", {otherHost, otherDisplay, ours}, XFamilyLocal, host, true, "c"},
        {"one for any display", {otherHost, anyDisplay, ours}, XFamilyLocal, host, true, "d"},
        {"one for any host", {wild, ours}, XFamilyLocal, host, true, "e"},
        {"only others'", {otherHost, otherDisplay}, XFamilyLocal, host, true, ""},
        {"a kind nobody speaks is passed over", {unknownKind, ours}, XFamilyLocal, host, true, "c"},
        {"XDM authorisation wins where it matches", {ours, xdm}, XFamilyLocal, host, false, ""},
        {"XDM authorisation for another display",
         {entry(XFamilyLocal, host, "1", "XDM-AUTHORIZATION-1", "f"), ours},
         XFamilyLocal,
         host,
         true,
         "c"},
        {"a display on another host by its address", {ours, remote}, XFamilyInternet, "\xcb\x00\x71\x07"s, true, "h"},
    };
    for (const auto& c : cases) {
        const XCookieChoice choice = ChooseXCookie(c.entries, c.family, c.address, "0");
        EXPECT_EQ(choice.known, c.known) << c.what;
        // A missing cookie is compared as an empty string, which is unambiguous because every
        // entry here has data.
        EXPECT_EQ(choice.cookie ? choice.cookie->data : "", c.data) << c.what;
    }
}

TEST(XConnectionSetup, TheRequestIsLittleEndianProtocolElevenWithTheCookiePadded)
{
    // Twelve bytes: the byte order mark 'l', a pad byte, major version 11 and minor version 0,
    // then two zero lengths and two pad bytes.
    EXPECT_EQ(XSetupRequest(std::nullopt), "l\0\x0b\0\0\0\0\0\0\0\0\0"s);
    const std::string request =
        XSetupRequest(entry(XFamilyLocal, "h", "0", "MIT-MAGIC-COOKIE-1", std::string(16, '\x5a')));
    // The lengths are those before padding: 0x12 is the 18 characters of the name, 0x10 the 16
    // bytes of data.
    EXPECT_EQ(request.substr(0, 12), "l\0\x0b\0\0\0\x12\0\x10\0\0\0"s);
    // Fields are padded to a multiple of four, so the 18-byte name takes 20 and the data starts at
    // 12 + 20 = 32; its 16 bytes need no padding.
    EXPECT_EQ(request.substr(12, 20), "MIT-MAGIC-COOKIE-1\0\0"s);
    EXPECT_EQ(request.substr(32), std::string(16, '\x5a'));
}

} // namespace
