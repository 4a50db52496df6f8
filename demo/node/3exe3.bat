@ECHO OFF
REM About Brenvix
bulletin about %1 %2
