<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>QelIntegration</name>
    <message>
        <source>OS X Contacts</source>
        <translation>OS X Kontakte</translation>
    </message>
    <message>
        <source>Salesforce</source>
        <translation>Salesforce</translation>
    </message>
    <message>
        <source>SugarCRM</source>
        <translation>SugarCRM</translation>
    </message>
    <message>
        <source>SysAid</source>
        <translation>SysAid</translation>
    </message>
    <message>
        <source>Xing</source>
        <translation>Xing</translation>
    </message>
    <message>
        <source>ODBC</source>
        <translation>ODBC</translation>
    </message>
    <message>
        <source>Lync</source>
        <translation>Lync</translation>
    </message>
    <message>
        <source>Busylight</source>
        <translation>Busylight</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Aktivieren</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Deaktivieren</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Integration</source>
        <translation>Integration</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Security Token</source>
        <translation>Sicherheitstoken</translation>
    </message>
    <message>
        <source>Account Id</source>
        <translation>Konto-ID</translation>
    </message>
    <message>
        <source>Account Url</source>
        <translation>Konto-URL</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Aktiviert</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Deaktiviert</translation>
    </message>
    <message>
        <source>Delete the settings of this instance?</source>
        <translation>Die Einstellungen dieser Instanz löschen?</translation>
    </message>
    <message>
        <source>Show my phone status in Lync</source>
        <translation>Meinen Telefonstatus in Lync zeigen</translation>
    </message>
    <message>
        <source>Show my status text in Lync</source>
        <translation>Meinen Statustext in Lync zeigen</translation>
    </message>
    <message>
        <source>Busy in Lync during calls</source>
        <translation>Während Anrufen in Lync beschäftigt</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>Verknüpfen</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Link failed: %1</source>
        <translation>Verknüpfen fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>XING gave no request token</source>
        <translation>XING hat kein Anfrage-Token geliefert</translation>
    </message>
    <message>
        <source>Data source</source>
        <translation>Datenquelle</translation>
    </message>
    <message>
        <source>Databases</source>
        <translation>Datenbanken</translation>
    </message>
    <message>
        <source>Table</source>
        <translation>Tabelle</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
</context>
</TS>
