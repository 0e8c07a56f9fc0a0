/*
 * Flattens each message to one line and passes it to the innermost living Capture or, when there
 * is none, to the echo function if one is set and then to syslog. One process-wide mutex guards
 * the capture pointer and the echo function. It stays held while either receives the line, so a
 * Capture cannot be destroyed in the middle of an append.
 */
#include "platform/SystemLog.h"

#include <QMutex>
#include <QMutexLocker>

#include <syslog.h>

namespace Qel {

// Has its own mutex so that a reader waits only for an append to this capture. Write takes
// captureMutex first and this one second; no code here nests them the other way.
struct SystemLog::Capture::Lines
{
    mutable QMutex mutex;
    QStringList lines;
};

namespace {

QMutex &captureMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<void(const QString &)> &echoFunction()
{
    static std::function<void(const QString &)> echo;
    return echo;
}

SystemLog::Capture *&currentCapture()
{
    static SystemLog::Capture *capture = nullptr;
    return capture;
}

void openLogOnce()
{
    static const bool opened = [] {
        // The ident must outlive every syslog() call, hence a static literal.
        openlog("QelIntegration", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
}

} // namespace

QString SystemLog::Format(const QString &format, std::initializer_list<QString> args)
{
    static const QString placeholder = QStringLiteral("%@");
    // An absent value is written as an empty text, never as a placeholder word.
    static const QString nullText;
    QString out;
    out.reserve(format.size() + 32);
    auto next = args.begin();
    // The search position moves through the format alone, so a "%@" inside an argument is copied
    // as text and not filled. "%@ of %@" with the single argument "3" gives "3 of "; surplus
    // arguments are ignored.
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = format.indexOf(placeholder, from);
        if (at < 0) {
            out += QStringView(format).mid(from);
            break;
        }
        out += QStringView(format).mid(from, at - from);
        if (next != args.end()) {
            out += next->isNull() ? nullText : *next;
            ++next;
        } else {
            out += nullText;
        }
        from = at + placeholder.size();
    }
    return out;
}

void SystemLog::SetEcho(std::function<void(const QString &line)> echo)
{
    QMutexLocker lock(&captureMutex());
    echoFunction() = std::move(echo);
}

void SystemLog::Write(const QString &message)
{
    QString line = message;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    {
        QMutexLocker lock(&captureMutex());
        if (Capture *capture = currentCapture()) {
            capture->append(line);
            return;
        }
        // Runs under captureMutex, which is not recursive: an echo that calls Write or SetEcho, or
        // makes or ends a Capture, would wait forever.
        if (echoFunction())
            echoFunction()(line);
    }
    openLogOnce();
    const QByteArray utf8 = line.toUtf8();
    // Passed through "%s" so that percent signs in the message are not taken as conversions.
    syslog(LOG_NOTICE, "%s", utf8.constData());
}

void SystemLog::Write(const QString &format, std::initializer_list<QString> args)
{
    Write(Format(format, args));
}

SystemLog::Capture::Capture()
    : m_lines(std::make_unique<Lines>())
{
    QMutexLocker lock(&captureMutex());
    m_outer = currentCapture();
    currentCapture() = this;
}

SystemLog::Capture::~Capture()
{
    {
        QMutexLocker lock(&captureMutex());
        // Captures are scoped, so the innermost one is the one going away.
        if (currentCapture() == this)
            currentCapture() = m_outer;
    }
}

QStringList SystemLog::Capture::lines() const
{
    QMutexLocker lock(&m_lines->mutex);
    return m_lines->lines;
}

int SystemLog::Capture::count(const QString &text) const
{
    QMutexLocker lock(&m_lines->mutex);
    int n = 0;
    for (const QString &line : std::as_const(m_lines->lines))
        n += line.contains(text) ? 1 : 0;
    return n;
}

void SystemLog::Capture::clear()
{
    QMutexLocker lock(&m_lines->mutex);
    m_lines->lines.clear();
}

void SystemLog::Capture::append(const QString &line)
{
    QMutexLocker lock(&m_lines->mutex);
    m_lines->lines.append(line);
}

} // namespace Qel
