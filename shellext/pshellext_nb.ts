<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nb_NO">
<context>
    <name>PLocale::PTrans</name>
    <message>
        <source>tovena.contextmenu.title</source>
        <translation>Tovena Personal Backup</translation>
    </message>
    <message>
        <source>View file online...</source>
        <translation>Åpne filen på nett...</translation>
    </message>
    <message>
        <source>View folder online...</source>
        <translation>Utforsk mappen på nett...</translation>
    </message>
    <message>
        <source>Share this folder...</source>
        <translation>Del denne mappen...</translation>
    </message>
    <message>
        <source>View shared folder options...</source>
        <translation>Alternativer for delt mappe...</translation>
    </message>
    <message>
        <source>Share this file...</source>
        <translation>Del denne filen...</translation>
    </message>
</context>
</TS>
