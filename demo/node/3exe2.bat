@ECHO OFF
REM Line Check: speed, port and an echo test
bulletin line %1 %2
