<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl_NL">
<context>
    <name>PLocale::PTrans</name>
    <message>
        <source>tovena.contextmenu.title</source>
        <translation>Tovena Personal Backup</translation>
    </message>
    <message>
        <source>View file online...</source>
        <translation>Bekijk bestand online...</translation>
    </message>
    <message>
        <source>View folder online...</source>
        <translation>Bekijk map online...</translation>
    </message>
    <message>
        <source>Share this folder...</source>
        <translation>Deel deze map...</translation>
    </message>
    <message>
        <source>View shared folder options...</source>
        <translation>Gedeelde mapopties...</translation>
    </message>
    <message>
        <source>Share this file...</source>
        <translation>Deel dit bestand...</translation>
    </message>
</context>
</TS>
