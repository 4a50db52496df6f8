@ECHO OFF
REM House Rules
bulletin rules %1 %2
