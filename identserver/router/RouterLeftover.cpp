// RouterLeftover: records as words of one INI value; router-given texts percent-encoded so they stay one word.
#include "identserver/router/RouterLeftover.h"

#include <QStringList>
#include <QUrl>

#include <sys/socket.h>

namespace {

const QString separator = QStringLiteral(" | ");

QString word(const std::string& text)
{
    // Addresses and URLs stay readable; a space, "|" or "%" is encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(text), ":/[]@"));
}

std::string text(const QString& word)
{
    return QUrl::fromPercentEncoding(word.toLatin1()).toStdString();
}

QString encodeOne(const MappingRecord& record)
{
    QStringList words{word(record.protocol),
                      record.family == AF_INET6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4"), word(record.gateway),
                      QString::number(record.internalPort)};
    if (!record.service.empty())
        words << QStringLiteral("service=") + word(record.service);
    if (!record.id.empty())
        words << QStringLiteral("id=") + word(record.id);
    if (!record.client.empty())
        words << QStringLiteral("client=") + word(record.client);
    words << QStringLiteral("until=") + QString::number(static_cast<qlonglong>(record.until));
    return words.join(u' ');
}

std::optional<MappingRecord> decodeOne(const QString& value)
{
    const QStringList words = value.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 4)
        return std::nullopt;
    MappingRecord record;
    record.protocol = text(words[0]);
    if (record.protocol != "NAT-PMP" && record.protocol != "PCP" && record.protocol != "UPnP")
        return std::nullopt;
    if (words[1] == QLatin1String("IPv4"))
        record.family = AF_INET;
    else if (words[1] == QLatin1String("IPv6"))
        record.family = AF_INET6;
    else
        return std::nullopt;
    record.gateway = text(words[2]);
    bool number = false;
    const uint port = words[3].toUInt(&number);
    if (!number || port == 0 || port > 65535 || record.gateway.empty())
        return std::nullopt;
    record.internalPort = static_cast<std::uint16_t>(port);
    for (qsizetype i = 4; i < words.size(); ++i) {
        const QString& field = words[i];
        const qsizetype equals = field.indexOf(u'=');
        if (equals < 0)
            return std::nullopt;
        const QString name = field.left(equals);
        const QString content = field.mid(equals + 1);
        if (name == QLatin1String("service"))
            record.service = text(content);
        else if (name == QLatin1String("id"))
            record.id = text(content);
        else if (name == QLatin1String("client"))
            record.client = text(content);
        else if (name == QLatin1String("until")) {
            const qlonglong until = content.toLongLong(&number);
            if (!number || until < 0)
                return std::nullopt;
            record.until = static_cast<std::time_t>(until);
        }
    }
    return record;
}

} // namespace

QString RouterLeftover::key()
{
    return QStringLiteral("RouterLeftover");
}

QString RouterLeftover::encode(const std::vector<MappingRecord>& records)
{
    QStringList parts;
    for (const MappingRecord& record : records)
        parts << encodeOne(record);
    return parts.join(separator);
}

std::vector<MappingRecord> RouterLeftover::decode(const QString& value)
{
    std::vector<MappingRecord> records;
    for (const QString& part : value.split(u'|', Qt::SkipEmptyParts))
        if (auto record = decodeOne(part.trimmed()))
            records.push_back(*record);
    return records;
}
