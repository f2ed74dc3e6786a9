<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da_DK">
<context>
    <name>PLocale::PTrans</name>
    <message>
        <source>tovena.contextmenu.title</source>
        <translation>Tovena Personal Backup</translation>
    </message>
    <message>
        <source>View file online...</source>
        <translation>Se fil online...</translation>
    </message>
    <message>
        <source>View folder online...</source>
        <translation>Se mappe online...</translation>
    </message>
    <message>
        <source>Share this folder...</source>
        <translation>Del denne mappe...</translation>
    </message>
    <message>
        <source>View shared folder options...</source>
        <translation>Funktioner for delt mappe...</translation>
    </message>
    <message>
        <source>Share this file...</source>
        <translation>Del denne fil...</translation>
    </message>
</context>
</TS>
