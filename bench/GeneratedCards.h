#pragma once

// The people of the address book benchmarks, the same in every run.

#include <QByteArray>
#include <QDir>
#include <QFile>

namespace Qel::Bench {

inline const char *const kFirst[] = {"Ann", "Bob", "Chidi", "Dana", "Élodie", "Farid", "Greta", "Hiro", "Ines", "Jonas",
                              "Kofi", "Lena", "Mateo", "Nina", "Omar", "Priya", "Quinn", "Rosa", "Sven", "Tomás"};
inline const char *const kLast[] = {"Lee", "Okafor", "Lindqvist", "Moreau", "Tanaka", "Nowak", "Schmidt", "Müller",
                             "Rossi", "Haddad", "Raman", "García", "Nwosu", "Eriksen", "Chen", "Benali"};

// People in files of `perFile` cards, in the three vCard versions and mixed number
// formats. Person i has the numbers 01632 9xxxxx-style national, +44 international
// and a mobile, all derived from i so a look-up can aim at one person.
inline QByteArray GeneratedCards(int from, int count)
{
    QByteArray out;
    for (int i = from; i < from + count; ++i) {
        const QByteArray first = kFirst[i % 20];
        const QByteArray last = QByteArray(kLast[(i / 20) % 16]) + QByteArray::number(i);
        const QByteArray n = QByteArray::number(1000000 + i);
        switch (i % 3) {
        case 0:
            out += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:p" + QByteArray::number(i) + "\r\nN:" + last + ";" + first
                + ";;;\r\nFN:" + first + " " + last + "\r\nORG:Company " + QByteArray::number(i % 97)
                + "\r\nTEL;TYPE=WORK:01632 " + n + "\r\nTEL;TYPE=CELL:+44 7700 " + n + "\r\nTEL;TYPE=HOME:(020) "
                + n.mid(1) + "\r\nEMAIL;TYPE=WORK:" + first.toLower() + "." + last.toLower()
                + "@example.com\r\nADR;TYPE=WORK:;;1 High Street;Brightwater;;BW1 2AA;UK\r\nEND:VCARD\r\n";
            break;
        case 1:
            out += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + last + ";" + first + "\r\nTEL;WORK;VOICE:0" + n
                + "\r\nTEL;CELL:+49-170-" + n + "\r\nTEL;HOME:030/" + n + "\r\nEMAIL;INTERNET:" + first.toLower()
                + "@example.de\r\nEND:VCARD\r\n";
            break;
        default:
            out += "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:p" + QByteArray::number(i) + "\r\nFN:" + first + " "
                + last + "\r\nN:" + last + ";" + first + ";;;\r\nTEL;VALUE=uri;TYPE=\"work,voice\":tel:+1-555-"
                + n + "\r\nTEL;VALUE=uri;TYPE=cell:tel:+1-555-" + n + "-9\r\nTEL;TYPE=home:555." + n
                + "\r\nEND:VCARD\r\n";
            break;
        }
    }
    return out;
}

// Writes `people` of them into `folder` as one-card files ("p<i>.vcf"), as CardDAV
// sync tools keep them; false when a file cannot be written.
inline bool WriteGeneratedFolder(const QString &folder, int people)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < people; ++i) {
        QFile file(folder + QStringLiteral("/p%1.vcf").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(GeneratedCards(i, 1)) < 0)
            return false;
    }
    return true;
}

} // namespace Qel::Bench
