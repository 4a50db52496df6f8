#!/usr/bin/env python3
"""Draws the demo node's menu screens (screen1.ans, scr1.ans .. scr4.ans) in CP437 ANSI.

Every row starts with its own cursor text (ESC [ row ; 1 f): the caller receives a screen's
lines joined without their line ends, so a row may not rely on a CR LF to reach its place.
Only the renditions every caller's terminal knows are used: 0, 1, 30-37 and 40.
Run it from anywhere; it writes into demo/node beside this folder.
"""
import os

COLUMNS, ROWS = 80, 19
ESC = "\x1b"

# CP437 bytes used by the drawings.
DH, DV, DTL, DTR, DBL, DBR = 0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC
DTEE_L, DTEE_R = 0xCC, 0xB9          # double tees on the left and right border
STEE_L, STEE_R, SH = 0xC7, 0xB6, 0xC4  # single rule meeting the double border
FULL, UPPER, LOWER = 0xDB, 0xDF, 0xDC
LIGHT, MEDIUM, DARK = 0xB0, 0xB1, 0xB2
SQUARE = 0xFE

# Colours as PC colour numbers 0-15.
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
DARKGREY, LBLUE, LGREEN, LCYAN, LRED, LMAGENTA, YELLOW, WHITE = range(8, 16)
# The PC numbers blue 1 and red 4; ANSI numbers red 1 and blue 4.
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]

LOGO_FONT = {
    "B": ["XXXX.", "XX..X", "XXXX.", "XX..X", "XX..X", "XXXX."],
    "R": ["XXXX.", "XX..X", "XXXX.", "XX.X.", "XX..X", "XX..X"],
    "E": ["XXXXX", "XX...", "XXXX.", "XX...", "XX...", "XXXXX"],
    "N": ["XX..X", "XXX.X", "XXXXX", "XX.XX", "XX..X", "XX..X"],
    "V": ["XX..XX", "XX..XX", "XX..XX", ".XXXX.", ".XXXX.", "..XX.."],
    "I": ["XXXX", ".XX.", ".XX.", ".XX.", ".XX.", "XXXX"],
    "X": ["XX..XX", ".XXXX.", "..XX..", "..XX..", ".XXXX.", "XX..XX"],
}


class Canvas:
    def __init__(self):
        self.cells = [[(0x20, GREY) for _ in range(COLUMNS)] for _ in range(ROWS)]

    def put(self, row, col, byte, colour):
        self.cells[row - 1][col - 1] = (byte, colour)

    def text(self, row, col, s, colour):
        for i, ch in enumerate(s):
            self.put(row, col + i, ord(ch) if isinstance(ch, str) else ch, colour)

    def centre(self, row, s, colour):
        self.text(row, 1 + (COLUMNS - len(s)) // 2, s, colour)

    def frame(self, colour):
        self.put(1, 1, DTL, colour)
        self.put(1, COLUMNS, DTR, colour)
        self.put(ROWS, 1, DBL, colour)
        self.put(ROWS, COLUMNS, DBR, colour)
        for c in range(2, COLUMNS):
            self.put(1, c, DH, colour)
            self.put(ROWS, c, DH, colour)
        for r in range(2, ROWS):
            self.put(r, 1, DV, colour)
            self.put(r, COLUMNS, DV, colour)

    def double_rule(self, row, colour):
        self.put(row, 1, DTEE_L, colour)
        self.put(row, COLUMNS, DTEE_R, colour)
        for c in range(2, COLUMNS):
            self.put(row, c, DH, colour)

    def single_rule(self, row, colour, rule_colour):
        self.put(row, 1, STEE_L, colour)
        self.put(row, COLUMNS, STEE_R, colour)
        for c in range(2, COLUMNS):
            self.put(row, c, SH, rule_colour)

    def encode(self):
        out = bytearray()
        current = None
        for r, line in enumerate(self.cells, start=1):
            row_bytes = bytearray(f"{ESC}[{r};1f".encode())
            for byte, colour in line:
                if byte != 0x20 and colour != current:
                    bold = "1;" if colour >= 8 else ""
                    row_bytes += f"{ESC}[0;{bold}{30 + ANSI_OF_PC[colour % 8]};40m".encode()
                    current = colour
                row_bytes.append(byte)
            out += row_bytes.rstrip(b" ")
            if r < ROWS:
                out += b"\r\n"
        # Hand the terminal back plain, so the banner after the screen has its own colour.
        out += f"{ESC}[0m".encode()
        return bytes(out)


def logo(canvas, top, colours):
    """The name in half-block letters: six pixel rows drawn on three text rows."""
    letters = [LOGO_FONT[ch] for ch in "BRENVIX"]
    width = sum(len(l[0]) for l in letters) + 2 * (len(letters) - 1)
    col = 1 + (COLUMNS - width) // 2
    for letter in letters:
        for text_row in range(3):
            upper, lower = letter[2 * text_row], letter[2 * text_row + 1]
            for i, (u, d) in enumerate(zip(upper, lower)):
                glyph = {("X", "X"): FULL, ("X", "."): UPPER, (".", "X"): LOWER}.get((u, d))
                if glyph:
                    canvas.put(top + text_row, col + i, glyph, colours[text_row])
        col += len(letter[0]) + 2


def entry(canvas, row, number, name, note, name_colour):
    canvas.text(row, 9, "[", DARKGREY)
    canvas.text(row, 10, str(number), WHITE)
    canvas.text(row, 11, "]", DARKGREY)
    canvas.put(row, 13, SQUARE, name_colour)
    canvas.text(row, 15, name, name_colour)
    canvas.text(row, 36, note, CYAN)


def shaded_title(canvas, row, title, colour):
    spaced = " ".join(title)
    left = [LIGHT, MEDIUM, DARK, FULL]
    width = len(spaced) + 2 * len(left) + 4
    col = 1 + (COLUMNS - width) // 2
    for i, b in enumerate(left):
        canvas.put(row, col + i, b, colour)
    canvas.text(row, col + len(left) + 2, spaced, WHITE)
    for i, b in enumerate(reversed(left)):
        canvas.put(row, col + len(left) + 4 + len(spaced) + i, b, colour)


def main_menu():
    c = Canvas()
    c.frame(LBLUE)
    logo(c, 3, [YELLOW, BROWN, RED])
    c.centre(7, "a door menu for callers who like to choose", CYAN)
    c.double_rule(8, LBLUE)
    c.centre(10, "M A I N   M E N U", WHITE)
    entry(c, 12, 1, "Games", "guess a number against the house", LGREEN)
    entry(c, 13, 2, "Bulletins", "news, house rules and your record", LCYAN)
    entry(c, 14, 3, "Utilities", "a clock, a line check, about us", LMAGENTA)
    entry(c, 15, 4, "DOS Doors", "DOS programs under DOSBox", YELLOW)
    c.single_rule(17, LBLUE, BLUE)
    c.centre(18, "Type a category number and press Enter", GREY)
    return c


def category(title, number, colour, entries):
    c = Canvas()
    c.frame(colour % 8 + 8)
    shaded_title(c, 3, title, colour)
    c.centre(5, f"category {number} of 4", DARKGREY)
    c.double_rule(7, colour % 8 + 8)
    for i, (name, note) in enumerate(entries):
        entry(c, 9 + 2 * i, i + 1, name, note, YELLOW)
    c.single_rule(15, colour % 8 + 8, colour % 8)
    c.centre(17, "Type a program number and press Enter", GREY)
    return c


SCREENS = {
    "screen1.ans": main_menu(),
    "scr1.ans": category("GAMES", 1, GREEN, [
        ("Guess the Number", "1 to 100 in seven tries"),
        ("Big Guess", "1 to 1000 in ten tries"),
        ("Quick Guess", "1 to 10 in four tries"),
    ]),
    "scr2.ans": category("BULLETINS", 2, CYAN, [
        ("System News", "what changed on this node"),
        ("House Rules", "five rules, all of them short"),
        ("Your Record", "what the BBS told us about you"),
    ]),
    "scr3.ans": category("UTILITIES", 3, MAGENTA, [
        ("Clock", "the time here, ticking"),
        ("Line Check", "your speed, your port, an echo test"),
        ("About Brenvix", "who made this menu and why"),
    ]),
    "scr4.ans": category("DOS DOORS", 4, BROWN, [
        ("UART Echo", "drives the serial chip, needs carrier"),
        ("INT 14h Echo", "talks through the BIOS"),
        ("About DOS Doors", "what runs them: DOSBox"),
    ]),
}

if __name__ == "__main__":
    node = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo", "node")
    for name, canvas in SCREENS.items():
        with open(os.path.join(node, name), "wb") as f:
            f.write(canvas.encode())
