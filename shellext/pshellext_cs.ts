<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ">
<context>
    <name>PLocale::PTrans</name>
    <message>
        <source>tovena.contextmenu.title</source>
        <translation>Tovena Personal Backup</translation>
    </message>
    <message>
        <source>View file online...</source>
        <translation>Zobrazit soubor online...</translation>
    </message>
    <message>
        <source>View folder online...</source>
        <translation>Zobrazit složku online...</translation>
    </message>
    <message>
        <source>Share this folder...</source>
        <translation>Sdílet tuto složku...</translation>
    </message>
    <message>
        <source>View shared folder options...</source>
        <translation>Možnosti sdílené složky...</translation>
    </message>
    <message>
        <source>Share this file...</source>
        <translation>Sdílet tento soubor...</translation>
    </message>
</context>
</TS>
