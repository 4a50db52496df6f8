@ECHO OFF
REM System News
bulletin news %1 %2
