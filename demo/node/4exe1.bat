@ECHO OFF
REM UART Echo: a DOS door that drives the 8250 and waits for carrier
brenvix dosdoor -- UARTECHO.COM %1
