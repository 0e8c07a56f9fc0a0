#pragma once

// Runs the built reference host `qel` against one profile folder, as a softphone's
// scripts would.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace QelTest {

struct QelRun
{
    int status = -1; // -1: crashed or did not finish within 30 s
    QString out;
    QString err;
};

// Runs `program` with `arguments` as they stand, `input` on its standard input.
inline QelRun RunProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                         const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!input.isNull())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

inline QelRun RunQel(const QString &program, const QString &profile, const QStringList &arguments,
                     const QByteArray &input = {},
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    return RunProgram(program, QStringList{"--profile", profile} + arguments, input, environment);
}

// Runs qel with one of its standard streams closed before it starts (`closed` is the
// descriptor: 0 for input, 1 for output), through the shell as `qel ... <&-` would.
inline QelRun RunQelWithClosedStream(const QString &program, const QString &profile, const QStringList &arguments,
                                     int closed,
                                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    const QString redirect = QStringLiteral("%1<&-").arg(closed);
    return RunProgram(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" ") + redirect, program,
                                  QStringLiteral("--profile"), profile}
                          + arguments,
                      {}, environment);
}

// The shared objects a run of qel loaded, by file name, as the dynamic linker's own
// trace (LD_DEBUG=files) names them, with what the run printed otherwise.
struct LoadedRun
{
    QelRun run;
    QStringList objects;
};

inline LoadedRun RunQelTracingLoads(const QString &program, const QString &profile, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    LoadedRun loaded{RunQel(program, profile, arguments, {}, environment), {}};
    QStringList others;
    static const QRegularExpression traced(QStringLiteral("^\\s*\\d+:\\s+(.*)$"));
    static const QRegularExpression file(QStringLiteral("file=(\\S+)\\s+\\["));
    for (const QString &line : loaded.run.err.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = traced.match(line);
        if (!match.hasMatch()) {
            others.append(line);
            continue;
        }
        const QRegularExpressionMatch name = file.match(match.captured(1));
        if (name.hasMatch()) {
            const QString object = name.captured(1).section(QLatin1Char('/'), -1);
            if (!loaded.objects.contains(object))
                loaded.objects.append(object);
        }
    }
    loaded.run.err = others.join(QLatin1Char('\n'));
    return loaded;
}

// The objects of `loaded` whose names start with one of `prefixes`.
inline QStringList LoadedAmong(const QStringList &loaded, const QStringList &prefixes)
{
    QStringList found;
    for (const QString &object : loaded) {
        for (const QString &prefix : prefixes) {
            if (object.startsWith(prefix))
                found.append(object);
        }
    }
    return found;
}

// Every byte of every file under a profile folder, to show a secret is kept in none.
inline QByteArray ProfileBytes(const QString &profile)
{
    QByteArray all;
    QDirIterator it(profile, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// A profile folder with `config` as its installation configuration.
inline bool WriteProfile(const QString &profile, const QByteArray &config)
{
    QFile file(profile + QStringLiteral("/qelintegration.conf"));
    return QDir().mkpath(profile) && file.open(QIODevice::WriteOnly) && file.write(config) == config.size();
}

// A stand-in for the web browser (for BROWSER) that appends every address it is
// handed, a line each, to `log`.
inline bool WriteStandInBrowser(const QString &path, const QString &log)
{
    QFile file(path);
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + QFile::encodeName(log) + "\"\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace QelTest
