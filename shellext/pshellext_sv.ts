<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv_SE">
<context>
    <name>PLocale::PTrans</name>
    <message>
        <source>tovena.contextmenu.title</source>
        <translation>Tovena Personal Backup</translation>
    </message>
    <message>
        <source>View file online...</source>
        <translation>Visa fil online...</translation>
    </message>
    <message>
        <source>View folder online...</source>
        <translation>Visa mapp online...</translation>
    </message>
    <message>
        <source>Share this folder...</source>
        <translation>Dela denna mapp...</translation>
    </message>
    <message>
        <source>View shared folder options...</source>
        <translation>Alternativ för delad mapp...</translation>
    </message>
    <message>
        <source>Share this file...</source>
        <translation>Dela denna fil...</translation>
    </message>
</context>
</TS>
