#pragma once

#include <QString>

#include <optional>

namespace Qel {

// Standard input for a command-line host.
class Terminal
{
public:
    // One line from standard input without its line break. When standard input is a
    // terminal, `prompt` goes to standard error and what is typed is not echoed.
    // Nothing at end of input.
    static std::optional<QString> ReadSecretLine(const QString &prompt);
    static bool StandardInputIsTerminal();
    // Opens /dev/null on each of standard input, output and error that is closed, so
    // that no file the process opens later takes their number (and gets read as input
    // or written with output).
    static void OpenMissingStandardStreams();
};

} // namespace Qel
