#pragma once

// What the ODBC tests share: finding a driver library where Debian installs it, and
// writing the driver manager's configuration files of a test.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace QelTest {

// The full path of the ODBC driver `library` ("libsqlite3odbc.so"); empty when it is
// not installed.
inline QString OdbcDriver(const char *library)
{
    for (const char *folder : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc",
                               "/usr/lib64", "/usr/lib"}) {
        const QString path = QString::fromLatin1(folder) + QLatin1Char('/') + QLatin1String(library);
        if (QFile::exists(path))
            return path;
    }
    return {};
}

inline bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace QelTest
