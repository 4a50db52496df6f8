@ECHO OFF
REM Your Record: the caller's lines of door.sys
bulletin record %1 %2
