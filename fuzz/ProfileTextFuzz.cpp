// Fuzz target: profile text of any bytes; every value written reads back and leaves the other keys as they were.
#include "fuzz/FuzzCheck.h"
#include "platform/profile/ProfileText.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

constexpr FuzzCheck check("profile text");

QString text(FuzzedDataProvider& data)
{
    const std::string bytes = data.ConsumeRandomLengthString(48);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Two names the profile takes for the same: equal but for case and surrounding blanks.
bool same(const QString& one, const QString& other)
{
    return one.trimmed().compare(other.trimmed(), Qt::CaseInsensitive) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const QString section = text(data);
    const QString key = text(data);
    const QString value = text(data);
    const QString otherSection = text(data);
    const QString otherKey = text(data);
    const QString otherValue = text(data);
    const std::string rest = data.ConsumeRemainingBytesAsString();
    const QByteArray content(rest.data(), static_cast<qsizetype>(rest.size()));

    const auto written = ProfileWithValue(content, section, key, value);
    if (!written)
        return 0;
    check(ProfileValue(*written, section, key) == value, "the written value does not read back");
    check(ProfileWithValue(*written, section, key, value) == *written, "writing the same value again changes the file");

    const bool samePair = same(section, otherSection) && same(key, otherKey);
    if (!samePair)
        check(ProfileValue(*written, otherSection, otherKey) == ProfileValue(content, otherSection, otherKey),
              "the write changed another key");

    const auto second = ProfileWithValue(*written, otherSection, otherKey, otherValue);
    if (second && !samePair)
        check(ProfileValue(*second, section, key) == value, "a second write lost the first value");
    return 0;
}
