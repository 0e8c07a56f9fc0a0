// The floor of a whole `qel` run: a Qt Core program built the same way, that starts its
// application object, prints one line and ends.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("hello\n");
    return 0;
}
