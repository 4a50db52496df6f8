@ECHO OFF
REM Guess the Number: 1 to 100
guess %1 %2 100
