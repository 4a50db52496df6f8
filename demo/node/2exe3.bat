@ECHO OFF
REM Your Record: the caller as the drop file names them
bulletin record %1 %2
