<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da">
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
    <name>BandwidthLineEdit</name>
    <message>
        <source>Unlimited</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CreateAccountAction</name>
    <message>
        <source>Username is not availiable : %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Email is invalid : %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Email is taken : %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoginAccountAction</name>
    <message>
        <source>pnconnectionpage.state.refused</source>
        <translation type="unfinished">The server refused the connection. Please try again later.</translation>
    </message>
    <message>
        <source>pnconnectionpage.state.closed</source>
        <translation type="unfinished">The server closed the connection. Please try again.</translation>
    </message>
    <message>
        <source>pnconnectionpage.state.notfound</source>
        <translation type="unfinished">The server could not be found. Please check your internet connection.</translation>
    </message>
    <message>
        <source>pnconnectionpage.state.timeout</source>
        <translation type="unfinished">The server did not answer in time. Please try again.</translation>
    </message>
    <message>
        <source>pnconnectionpage.state.ssl</source>
        <translation type="unfinished">A secure connection to the server could not be made.</translation>
    </message>
    <message>
        <source>pnconnectionpage.state.authorization</source>
        <translation type="unfinished">Wrong username or password.</translation>
    </message>
    <message>
        <source>pnconnectionpage.state.connected.readLocked</source>
        <translation type="unfinished">Your account is locked. Please contact support.</translation>
    </message>
    <message>
        <source>pnconnectionpage.state.connected.writeLocked</source>
        <translation type="unfinished">Your account is locked for new files. Please contact support.</translation>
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
    <message>
        <source>Unlink account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you really want to reset %1?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
This will remove all local settings and backup folders. 

If you want to continue using %1 after the reset you will have to &apos;re-add&apos; your backupfolders etc..</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown Error: Could not reset %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contact %1 Support 
 %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MaintainanceWindow</name>
    <message>
        <source>Please wait while we perform maintenance on your backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This may take up to an hour depending on the size of your backup</source>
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
    <name>PFullScreenImageViewer</name>
    <message>
        <source>Exit fullscreen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The picture could not be loaded.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PNAboutWindow</name>
    <message>
        <source>Version %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copyright %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terms of use</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking....</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install new version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1 is availiable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updated!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The update could not be installed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is up to date!</source>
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
    <message>
        <source>pnsystray.status.paused</source>
        <translation type="unfinished">Paused</translation>
    </message>
    <message>
        <source>pnsystray.status.startup</source>
        <translation type="unfinished">Starting up...</translation>
    </message>
    <message>
        <source>pnsystray.connect</source>
        <translation type="unfinished">Resume</translation>
    </message>
    <message>
        <source>pnsystray.disconnect</source>
        <translation type="unfinished">Pause</translation>
    </message>
    <message>
        <source>pnsystray.connection.connected.unlimited</source>
        <translation type="unfinished">Unlimited storage</translation>
    </message>
    <message>
        <source>pnsystray.connection.connected.unlimited.used.mb_%1</source>
        <translation type="unfinished">%1 MB used of unlimited storage</translation>
    </message>
    <message>
        <source>pnsystray.connection.connected.unlimited.used.gb_%1</source>
        <translation type="unfinished">%1 GB used of unlimited storage</translation>
    </message>
    <message>
        <source>pnsystray.connection.connected.limited_%1</source>
        <translation type="unfinished">0 % of %1 GB used</translation>
    </message>
    <message>
        <source>pnsystray.connection.connected.limited.used_%1_%2</source>
        <translation type="unfinished">%2 % of %1 GB used</translation>
    </message>
    <message>
        <source>The sync folder is not present. 1 file could not be synched</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sync folder is not present.. %1 files could not be synched</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your account is full. 1 file could not be uploaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your account is full. %1 files could not be uploaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 file has not been properly uploaded. Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files have not been properly uploaded. Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 file has not been properly downloaded. Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files have not been properly downloaded. Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 folder has not been properly deleted. Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 folders have not been properly deleted. Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 file has not been properly deleted. Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files have not been properly deleted. Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files/folders have not been properly deleted. Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account is locked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All is good :)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your account is full</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pnsystray.status.Maintenance...</source>
        <translation type="unfinished">Maintenance...</translation>
    </message>
    <message>
        <source>pnsystray.status.Starting...</source>
        <translation type="unfinished">Starting...</translation>
    </message>
    <message>
        <source>This computer has been deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pnsystray.status.disconnected</source>
        <translation type="unfinished">Not connected</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synching</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploading: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for setup to complete...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open %1 application...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open %1 folder...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open %1 website...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share folder...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open %1 business settings...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pnsystray.getmore</source>
        <translation type="unfinished">Get more space</translation>
    </message>
    <message>
        <source>pnsystray.getmoreUpgrade</source>
        <translation type="unfinished">Upgrade your account...</translation>
    </message>
    <message>
        <source>pnsysttray.UpgradeAccount</source>
        <translation type="unfinished">Upgrade account...</translation>
    </message>
    <message>
        <source>pnsystray.support</source>
        <translation type="unfinished">Support</translation>
    </message>
    <message>
        <source>pnsystray.about</source>
        <translation type="unfinished">About...</translation>
    </message>
    <message>
        <source>pnsystray.quit</source>
        <translation type="unfinished">Quit</translation>
    </message>
    <message>
        <source>Show log...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>systray.invitelink %1</source>
        <extracomment>The address of the invite page; %1 is the invite argument</extracomment>
        <translation type="unfinished">%1</translation>
    </message>
    <message>
        <source>systray.codeLink %1</source>
        <extracomment>The address of the code page; %1 is the code argument</extracomment>
        <translation type="unfinished">%1</translation>
    </message>
    <message>
        <source>Chose a folder to share</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can only share one folder at a time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try selecting only one folder when sharing. You can repeat the process if you want to share multiple folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can only share subfolders of your %1 folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PPushButtonAttr</name>
    <message>
        <source>Unshare</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PSharedFileDialog</name>
    <message>
        <source>Public url</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading url...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy url</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred when attempting to create a public url. Please try again </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PSyncUpgradeWizard</name>
    <message>
        <source>%1 has been updated!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:16pt;&quot;&gt;Now you can synchronize files and folders between your computers! &lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:16pt;&quot;&gt;&lt;br/&gt;&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:16pt; font-weight:600;&quot;&gt;Lets get started!&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open sync folder when finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click on the %1 menu bar icon to open your %1 folder, share folders, access the %1 website or change your %1 preferences.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 menu icon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 folder can be found by simply clicking the %1 shortcut we have added to your favorites side bar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 shared folders lets you and your friends collaborate on the same files. Changes are automatically synchronized between your computers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tour page 3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tour page 4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tour page 5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 sync folder is a unique folder that is automatically synchronized to all your computers.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose %1 sync folder location:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 Syncronization folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade complete!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Page %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chose folder to use for synching to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The synchronization folder location is invalid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It has to be on an internal drive, and it cannot contain a backup folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chose new folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PeltoSetup</name>
    <message>
        <source>pnintropage.language.en</source>
        <translation>English</translation>
    </message>
    <message>
        <source>pnintropage.language.nb</source>
        <translation>Norsk</translation>
    </message>
    <message>
        <source>pnintropage.language.sv</source>
        <translation>Svenska</translation>
    </message>
    <message>
        <source>pnintropage.language.dk</source>
        <translation>Dansk</translation>
    </message>
    <message>
        <source>pnintropage.language.fi</source>
        <translation>Suomi</translation>
    </message>
    <message>
        <source>Choose %1 sync folder location:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open %1 sync folder when finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send me information by email</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 sync folder is a unique folder that is automatically synchronized to all your computers.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose folders to backup to %1:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click on the %1 menu bar icon to open your %1 folder, share folders, access the %1 website or change your %1 preferences.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 folder can be found by simply clicking the %1 shortcut we have added to your favorites side bar.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 also lets you backup any folder on your computer. Simply open the %1 settings and drag folders into the backup list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 shared folders lets you and your friends collaborate on the same files. Changes are automatically synchronized between your computers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I accept the</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To create aditional devices you need to </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>upgrade your account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forgot password?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terms of Use</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Email</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verify Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a name for your computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 setup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I don&apos;t have a %1 account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I already have a %1 account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>passwords need to match and be longer then 5 charachters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Passwords don&apos;t match</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You need to accept the terms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password must be at least 6 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid email</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username must be at least 4 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Email not availiable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username not availiable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Is this a new or an existing computer on %1? Please select either to create a new computer or link with an existing computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Link with %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now you need to provide a name for your computer on %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip tour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 menu icon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 folder backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TourTitle4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chose folder to use for synching to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It has to be on an internal drive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The synchronization folder location is invalid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chose new folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 encountered the following error when checking the filesystem

%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I need a %1 account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign up for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login to your %1 acount</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect your computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 Syncronization folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chose which folders to backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Page %1 of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Setup is complete and %1 is ready to start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Page %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>1 file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 new file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 new files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 modified file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 modified files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0 files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adding...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploading... %1 and %2 remaining</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploading... %1 remaining</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected... Status at last update: %2 in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Paused... Status at last update: %2 in %1 </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %2 in %1 </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%2 in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mp.overflowing</source>
        <translation>Not enough storage space to complete backup</translation>
    </message>
    <message>
        <source>Waiting for first scan...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incomplete : %1 found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incomplete : %1 found and %2 waiting to upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restoring on server...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mp.error</source>
        <translation>Unknown error. Please restart the program</translation>
    </message>
    <message>
        <source>1 of those files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of those files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>( %1 in %2 could not be backed up as your account is full )</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(%1 in %2 could not be backed up due to errors )</source>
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
    <name>pnDownloadWizardContinue</name>
    <message>
        <source>Form</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chose where to save your download:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calculating size ....</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Space avaliable at chosen location %1 GB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The location does not exist. Cannot calculate avaliable space...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The location is not a folder. Cannot download to this location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error getting disk space from system</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for database...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calculating avaliable space...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a folder to save the download in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Processing... %1 files %2 sofar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files - %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ready to download!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 encountered an error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please try again later...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>pnFileDetailDialog</name>
    <message>
        <source>Next image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle Full Screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>pnFileDetailItemDelegate</name>
    <message>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unshare</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>pnFolderDelegate</name>
    <message>
        <source>Drag folders into this area</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>or click &quot;Add Folder&quot; below</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>to back up your files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning: An exclusion is blocking backup of this folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for maintanance to complete...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next backup at %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updated as of</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next backup at</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incomplete</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>pnGui</name>
    <message>
        <source>Add folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exclude</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear download queue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At startup: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hidden files: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Include hidden files and folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify using growl</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Describe transfer rate using: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Other</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logfile:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open logfile location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset configuration:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlink account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bandwidth</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change the upload bandwidth limit by dragging the slider:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum number of concurrent uploads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change the download bandwidth limit by dragging the slider:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum number of concurrent downloads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup schedule</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scheduled Backup Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automatic continuous  backup (default)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scheduled backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run your backup on:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Everyday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Weekdays</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Weekends</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup time:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop after</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use automatic proxy settings (recommended)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t use any proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manually set proxy settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use authentication for this proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SyncTabText</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synchronization settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync folder location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Launch %1 at startup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is paused.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show errors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Queue for download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Misc</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change download rate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View detailed file information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy public url</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Monday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tuesday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wednesday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thursday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Friday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saturday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sunday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a folder to backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan &apos;%1&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exclude subfolders in &apos;%1&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete &apos;%1&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you really want to remove this folder from backup?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Any files that have already been uploaded from this folder will be put in the Trash can on our servers. You can permanetly delete them by logging on to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 encountered an error while trying to add the folder to backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 encountered an error while trying to remove the folder from backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>

Please try again later</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloaded :: %1/%2 files %3/%4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>rate.%1sec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploaded :: %1/%2 files %3/%4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to clear the download queue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
This will cancel all current downloads. Files that have not completed download will be deleted, but files that have already been successfully downloaded will not be deleted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network error...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download the %1 files and/or folders you have selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unshare file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have chosen to download several files with the same name:

%1
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You will have to download these separately and to a folder where no file with such a name exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you really want to reset %1?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
This will remove all local settings and backup folders. 

If you want to continue using %1 after the reset you will have to &apos;re-add&apos; your backupfolders etc..</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown Error: Could not reset %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contact %1 Support 
 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next scheduled backup : %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Now!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %1 day</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %1 days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %1 hour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %1 hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %1 min</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %1 mins</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %1 sec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %1 secs</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>pnModelFilterProxy</name>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shared</source>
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
    <message>
        <source>Absent: the folder or its drive is not there; nothing of it is deleted from the backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Checked by schedule only: changes in this folder cannot be watched, it is scanned every %n hour(s)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
</context>
<context>
    <name>pnaboutWindow</name>
    <message>
        <source>Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>searchButton</name>
    <message>
        <source>Form</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searching error...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>searchResultParser</name>
    <message>
        <source>The search could not be sent: no account is set up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The service did not answer the search within %1 seconds</source>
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
<context>
    <name>treeItem</name>
    <message>
        <source>Archive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trash</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Links</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recent files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Found %1 files for &quot;%2&quot;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>treeModel</name>
    <message>
        <source> Search : %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Search : %1 </source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
