#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>

namespace Qel {

// The system log: one line per message, written with syslog(3) under the ident
// "QelIntegration". Safe from any thread. Never pass a password, token, secret or
// session id in a message.
class SystemLog
{
public:
    // Fills each "%@" of `format`, in order, with the next argument. A null argument,
    // and a placeholder without an argument, read as an empty text.
    static QString Format(const QString &format, std::initializer_list<QString> args);

    // Writes one line. Line breaks inside the message become spaces so that one
    // message is always one line.
    static void Write(const QString &message);
    static void Write(const QString &format, std::initializer_list<QString> args);

    // Every line written from now on is also handed to `echo` (on the writer's thread),
    // for a host that shows the log as it runs; an empty function stops it.
    static void SetEcho(std::function<void(const QString &line)> echo);

    // While a Capture lives, every line is also kept in it (and not sent to syslog),
    // so tests can assert the exact lines. Captures nest; the innermost one receives.
    class Capture
    {
    public:
        Capture();
        ~Capture();
        Capture(const Capture &) = delete;
        Capture &operator=(const Capture &) = delete;

        QStringList lines() const;
        // How many captured lines contain `text`.
        int count(const QString &text) const;
        void clear();

    private:
        friend class SystemLog;
        void append(const QString &line);
        struct Lines;
        Capture *m_outer = nullptr;
        std::unique_ptr<Lines> m_lines;
    };
};

} // namespace Qel
