// Writes the benchmarks' generated address book as a folder of one-card files, for
// timing whole processes over it: write_addressbook FOLDER PEOPLE.

#include "GeneratedCards.h"

#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_addressbook FOLDER PEOPLE\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int people = QByteArray(argv[2]).toInt();
    if (!QDir().mkpath(folder) || people <= 0) {
        std::fprintf(stderr, "write_addressbook: cannot make %s people in %s\n", argv[2], argv[1]);
        return 1;
    }
    for (int i = 0; i < people; ++i) {
        QFile file(folder + QStringLiteral("/p%1.vcf").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(Qel::Bench::GeneratedCards(i, 1)) < 0) {
            std::fprintf(stderr, "write_addressbook: %s\n", qPrintable(file.errorString()));
            return 1;
        }
    }
    return 0;
}
