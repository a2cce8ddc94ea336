<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>Discord_Guild_Permission_Misc</name>
    <message numerus="yes">
        <source>Delete %n selected channel(s)?</source>
        <translation>
            <numerusform>Delete %n selected channel?</numerusform>
            <numerusform>Delete %n selected channels?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Delete %n selected channel permission(s)?</source>
        <translation>
            <numerusform>Delete %n selected channel permission?</numerusform>
            <numerusform>Delete %n selected channel permissions?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Discord_Sidebar</name>
    <message numerus="yes">
        <source>%n member(s)</source>
        <translation>
            <numerusform>%n member</numerusform>
            <numerusform>%n members</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Mox_Accounts_View</name>
    <message numerus="yes">
        <source>%n account(s)</source>
        <translation>
            <numerusform>%n account</numerusform>
            <numerusform>%n accounts</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n account(s) selected</source>
        <translation>
            <numerusform>%n account selected</numerusform>
            <numerusform>%n accounts selected</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Are you sure you want to delete these %n account(s)?</source>
        <translation>
            <numerusform>Are you sure you want to delete this account?</numerusform>
            <numerusform>Are you sure you want to delete these %n accounts?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Delete %n Account(s)</source>
        <translation>
            <numerusform>Delete %n Account</numerusform>
            <numerusform>Delete %n Accounts</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Mox_Bookmarks_List_Editor</name>
    <message numerus="yes">
        <source>Delete %n selected items(s)?</source>
        <translation>
            <numerusform>Delete %n selected item?</numerusform>
            <numerusform>Delete %n selected items?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>MoxQuitSends</name>
    <message numerus="yes">
        <source>Quitting once %n message(s) on their way are sent</source>
        <translation>
            <numerusform>Quitting once %n message on its way is sent</numerusform>
            <numerusform>Quitting once %n messages on their way are sent</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Sending %n message(s) before quitting…</source>
        <translation>
            <numerusform>Sending %n message before quitting…</numerusform>
            <numerusform>Sending %n messages before quitting…</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message numerus="yes">
        <source>%n pending friend request(s)</source>
        <translation>
            <numerusform>%n pending friend request</numerusform>
            <numerusform>%n pending friend requests</numerusform>
        </translation>
    </message>
</context>
</TS>
