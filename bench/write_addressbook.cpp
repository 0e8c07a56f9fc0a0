// Writes the benchmarks' generated address book as a folder of one-card files, for
// timing whole processes over it: write_addressbook FOLDER PEOPLE.

#include "GeneratedCards.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_addressbook FOLDER PEOPLE\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int people = QByteArray(argv[2]).toInt();
    if (people <= 0 || !Qel::Bench::WriteGeneratedFolder(folder, people)) {
        std::fprintf(stderr, "write_addressbook: cannot write %s people into %s\n", argv[2], argv[1]);
        return 1;
    }
    return 0;
}
