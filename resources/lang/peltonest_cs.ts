<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs">
<context>
    <name>AccountLockedDialog</name>
    <message>
        <source>Your account has been locked.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirming...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update your payment information to unlock it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update information</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AskForScanWidget</name>
    <message>
        <source>Form</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always do the selected action</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Later</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The last time %1 performed a scheduled backup it did not complete uploading all files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You just added a folder to backup, but %1 is set to use scheduled backups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 has not run a backup in %2 days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A folder, %1, was just reconnected and the last scheduled backup did not include this folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wait til the next scheduled backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 needs to know what to do :)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <source>Password has changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The password for this account has changed. Please login again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forgot password?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password is too short. Must be 6 characters</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PExcludeWidget</name>
    <message>
        <source>Up one level</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply Changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - Exclusions</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PFileSystemModel</name>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date Modified</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PNController</name>
    <message>
        <source>Its data folder %1 is a file, not a folder.

Move the file away, then start %2 again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Its data folder %1 cannot be written.

Make the folder writable for you, then start %2 again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The settings of %1 could not be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>They have been kept as %1, and %2 starts with fresh settings. You may need to log in again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your %1 account is full</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your account is over its quota.

You can still access and download all of your files, but new files will not be uploaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have used %1 of %2 and need to upgrade your account in order to continue backup 

You can still access and download all of your files, but new files will not be uploaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This computer has been deleted on %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset local configuration and set it up again to continue backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 has encountered an error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The client will now reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot log in to the service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service address %1 does not use a secure connection (https), so %2 does not send your password to it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The synchronization folder hard drive is not connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot continue unless the hard drive &apos;%2&apos; is reconnected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The synchronization folder has been deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 needs to relink the folder to continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Relink</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 starting as paused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synchronization will not continue until you resume %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PNSystemTray</name>
    <message>
        <source>pnsystray.facebookLink</source>
        <translation type="unfinished">Facebook</translation>
    </message>
    <message>
        <source>pnsystray.support.faq</source>
        <translation type="unfinished">FAQ</translation>
    </message>
    <message>
        <source>pnsystray.support.forum</source>
        <translation type="unfinished">Forum</translation>
    </message>
    <message>
        <source>pnsystray.support.supportweb</source>
        <extracomment>open support website link text</extracomment>
        <translation type="unfinished">Support website</translation>
    </message>
    <message>
        <source>1 folder could not be downloaded due to illegal characters for this filesystem</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 folders could not be downloaded due to illegal characters for this filesystem</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 file could not be downloaded due to illegal characters for this filesystem</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files could not be downloaded due to illegal characters for this filesystem</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PSyncUpgradeWizard</name>
    <message>
        <source>%1 has been updated!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Error starting application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>pnMountPointModel</name>
    <message>
        <source>Connecting to server...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused - Not connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error connecting to server...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(Paused)Account: %1 | %2 used</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account: %1 | %2 used</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account: %1 | %2 of %3 used |</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have to complete setup before adding folders to backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your account is full. You cannot add additional folders to backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You cannot add folders inside your %1 folder to backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot add folders when paused %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The path is in conflict with %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot delete folders while %1 paused...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Already deleting folder %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not delete folder : %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>showErrorListGui</name>
    <message>
        <source>Errors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading errors....</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Errors loaded...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
