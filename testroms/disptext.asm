; 80 x 25 colour text: the seven colours, the attributes (reverse, underline, upper line, blink,
; secret), semigraphic characters and a blinking reverse cursor at column 10 of row 6.

        include "pc88.inc"

BLOCK   equ 7Fh                 ; the font's solid block

        org 0
        di
        ld sp, STACK
        call init_text
        ld hl, blocks
        call put_blocks
        call setup_dma
        call setup_crtc         ; 16 lines per row, cursor style 3 (blinking reverse), blink 96
        ld de, 10 * 256 + 6
        call load_cursor
        jp finish

        include "text.inc"
        include "display.inc"

blocks:
        dw TVRAM
        db t0e - t0
t0:     db "COLOUR TEXT 80 X 25"
t0e:
        ; row 2: a block of three in each colour, at columns 0, 10, ... 60
        dw TVRAM + 2 * ROWBYTES
        db 70
        rept 7
        db BLOCK, BLOCK, BLOCK, "       "
        endm
        dw TVRAM + 2 * ROWBYTES + COLUMNS
        db 14
        db 0, 28h, 10, 48h, 20, 68h, 30, 88h, 40, 0A8h, 50, 0C8h, 60, 0E8h
        ; row 4: the attributes, each on two blocks and its name
        dw TVRAM + 4 * ROWBYTES
        db t4e - t4
t4:     db BLOCK, BLOCK, " NORMAL ", BLOCK, BLOCK, " REVERSE", BLOCK, BLOCK, " UNDER  "
        db BLOCK, BLOCK, " UPPER  ", BLOCK, BLOCK, " BLINK  ", BLOCK, BLOCK, " SECRET "
        db BLOCK, BLOCK, " PLAIN  "
t4e:
        dw TVRAM + 4 * ROWBYTES + COLUMNS
        db 14
        db 0, 0E8h, 10, 04h, 20, 20h, 30, 10h, 40, 02h, 50, 01h, 60, 00h
        ; row 6: the cursor sits at column 10
        dw TVRAM + 6 * ROWBYTES
        db t6e - t6
t6:     db "CURSOR ->"
t6e:
        ; row 8: colour names in their colours
        dw TVRAM + 8 * ROWBYTES
        db t8e - t8
t8:     db "BLUE RED MAGENTA GREEN CYAN YELLOW WHITE"
t8e:
        dw TVRAM + 8 * ROWBYTES + COLUMNS
        db 14
        db 0, 28h, 5, 48h, 9, 68h, 17, 88h, 23, 0A8h, 28, 0C8h, 35, 0E8h
        ; row 10: semigraphic patterns in green, then plain text again
        dw TVRAM + 10 * ROWBYTES
        db t10e - t10
t10:    db 0FFh, 0Fh, 0F0h, 55h, 0AAh, 11h, 88h, " SEMIGRAPHIC"
t10e:
        dw TVRAM + 10 * ROWBYTES + COLUMNS
        db 4
        db 0, 98h, 7, 0E8h
        dw 0

        org 7FFFh
        db 0FFh
