/*
 * Turns one address-book person into the bytes of a vCard 3.0 card. Write reads the person's
 * values in card order, escapes the texts and hands each name and value to a CardBuilder, which
 * folds the line and appends it to a single buffer that is moved out at the end. The builder
 * writes values as it gets them, because it cannot tell a separating semicolon from one inside a
 * text, so escaping has to happen before a value reaches it.
 */
#include "platform/addressbook/VCardWriter.h"

#include <QRegularExpression>

namespace Qel {

namespace {

// A carriage return is dropped and a line feed becomes a backslash and an n, so CRLF inside a text
// gives one escaped break and no raw line end reaches the card.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';'))
            out.append(QLatin1Char('\\')).append(c);
        else if (c == QLatin1Char('\n'))
            out.append(QLatin1String("\\n"));
        else if (c != QLatin1Char('\r'))
            out.append(c);
    }
    return out;
}

// Folds at 75 octets without splitting a UTF-8 sequence.
void appendLine(QByteArray &out, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    qsizetype start = 0;
    qsizetype limit = 75;
    // The count is in UTF-8 octets, not characters. An ASCII line of 200 octets comes out as
    // pieces of 75, 74 and 51.
    while (bytes.size() - start > limit) {
        qsizetype cut = start + limit;
        // Octets of the form 10xxxxxx continue a character, so the cut moves back to its first
        // octet. With 74 ASCII letters before a two-octet letter, the cut goes from 75 to 74 and
        // the letter starts the next line whole.
        while (cut > start && (uchar(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(bytes.constData() + start, cut - start).append("\r\n ");
        start = cut;
        limit = 74; // the leading space counts
    }
    out.append(bytes.constData() + start, bytes.size() - start).append("\r\n");
}

class CardBuilder
{
public:
    void add(const QString &name, const QString &value) { appendLine(m_out, name + QLatin1Char(':') + value); }

    // The value must come escaped; the label is escaped here. "Work" gives TEL;TYPE=WORK, while
    // "Ski hut" gives item1.TEL followed by item1.X-ABLabel.
    void addLabeled(const QString &name, const QString &label, const QString &value)
    {
        static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9-]+$"));
        if (label.isEmpty()) {
            add(name, value);
        } else if (word.match(label).hasMatch()) {
            add(name + QStringLiteral(";TYPE=") + label.toUpper(), value);
        } else {
            // Both lines of a pair share one number, and the count runs over the whole card, so no
            // two labeled properties fall into the same group.
            const QString group = QStringLiteral("item%1.").arg(++m_groups);
            add(group + name, value);
            add(group + QStringLiteral("X-ABLabel"), escaped(label));
        }
    }

    // Moves the buffer out, so it belongs after the last add.
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
    int m_groups = 0;
};

} // namespace

QByteArray VCardWriter::Write(const AddressBookPerson &person)
{
    CardBuilder card;
    card.add(QStringLiteral("BEGIN"), QStringLiteral("VCARD"));
    card.add(QStringLiteral("VERSION"), QStringLiteral("3.0"));
    card.add(QStringLiteral("PRODID"), QStringLiteral("-//QelIntegration//AddressBook//EN"));
    if (!person.uniqueId().isNull())
        card.add(QStringLiteral("UID"), escaped(person.uniqueId()));

    const QString first = person.firstName();
    const QString last = person.lastName();
    // The semicolons between the five parts stay outside escaped(), or they would read as text:
    // Ann Doe gives N:Doe;Ann;;;.
    card.add(QStringLiteral("N"), escaped(last) + QLatin1Char(';') + escaped(first) + QStringLiteral(";;;"));
    // Trimming removes the space that join leaves when one name is missing.
    QString formatted = QStringList{first, last}.join(QLatin1Char(' ')).trimmed();
    if (formatted.isEmpty())
        formatted = person.organization();
    card.add(QStringLiteral("FN"), escaped(formatted)); // required by vCard 3.0
    if (!person.organization().isNull())
        card.add(QStringLiteral("ORG"), escaped(person.organization()));

    if (const auto &addresses = person.addresses()) {
        for (const auto &entry : *addresses) {
            const auto part = [&](const QString &key) { return escaped(entry.value.value(key).toString()); };
            // ADR is positional: a part without a value still takes its place, and the second one,
            // the extended address, is left empty.
            const QString value = QStringList{part(AddressBookPerson::POBoxKey), QString(),
                                              part(AddressBookPerson::StreetKey), part(AddressBookPerson::CityKey),
                                              part(AddressBookPerson::StateKey), part(AddressBookPerson::ZIPKey),
                                              part(AddressBookPerson::CountryKey)}
                                      .join(QLatin1Char(';'));
            card.addLabeled(QStringLiteral("ADR"), entry.label, value);
        }
    }
    const auto texts = [&](const QString &name, const std::optional<AddressBookPerson::TextMultiValue> &values) {
        if (!values)
            return;
        for (const auto &entry : *values)
            card.addLabeled(name, entry.label, escaped(entry.value));
    };
    texts(QStringLiteral("TEL"), person.phones());
    texts(QStringLiteral("EMAIL"), person.emails());
    texts(QStringLiteral("URL"), person.urls());
    card.add(QStringLiteral("END"), QStringLiteral("VCARD"));
    return card.take();
}

} // namespace Qel
