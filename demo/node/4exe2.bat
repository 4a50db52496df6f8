@ECHO OFF
REM INT 14h Echo: a DOS door that sends through the BIOS
brenvix dosdoor --serial bios -- INT14ECH.COM %1
