<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>PLocale::PTrans</name>
    <message>
        <source>tovena.contextmenu.title</source>
        <translation>Tovena Personal Backup</translation>
    </message>
    <message>
        <source>View file online...</source>
        <translation>View file online...</translation>
    </message>
    <message>
        <source>View folder online...</source>
        <translation>View folder online...</translation>
    </message>
    <message>
        <source>Share this folder...</source>
        <translation>Share this folder...</translation>
    </message>
    <message>
        <source>View shared folder options...</source>
        <translation>Shared folder options...</translation>
    </message>
    <message>
        <source>Share this file...</source>
        <translation>Share this file...</translation>
    </message>
</context>
</TS>
