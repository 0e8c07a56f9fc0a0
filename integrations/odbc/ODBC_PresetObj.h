#pragma once

#include <QString>

namespace Qel {

// The base of a database preset: it opens the shared ODBC connection from an
// instance's stored settings. Its connection settings are process-wide, one set at a
// time: each initWithUUID replaces them (and the shared connection).
class ODBC_PresetObj
{
public:
    virtual ~ODBC_PresetObj() = default;

    static QString PresetName() { return {}; }
    static bool IsBeta() { return true; }

    // A new shared connection; the settings of `uuid` (secrets included) become the
    // preset values, missing keys unset ones.
    explicit ODBC_PresetObj(const QString &uuid);

    // The shared connection opened with Username, Password and DSN.
    bool Connect();
    bool Disconnect();

    static QString Name();
    static QString DSN();
    static QString Username();
    static QString Password();
    static QString Table();
    static QString Advanced();
};

} // namespace Qel
