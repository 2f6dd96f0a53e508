; 80 x 25 text with monochrome attributes on the monochrome screen: reverse, underline, upper
; line, blink, secret and semigraphic, and row 12 reversed by its attribute.

        include "pc88.inc"

BLOCK   equ 7Fh

        org 0
        di
        ld sp, STACK
        call init_text
        ld hl, TVRAM + COLUMNS + 1  ; every row's first pair: column 0, no attribute
        ld de, ROWBYTES
        ld b, ROWS
plain:  ld (hl), 0
        add hl, de
        djnz plain
        ld hl, blocks
        call put_blocks
        call setup_dma
        call setup_crtc
        ld hl, format           ; the same format with monochrome attribute pairs
        call program_crtc
        ld a, 03h               ; 80 columns, monochrome text
        out (30h), a
        ld a, 01h               ; monochrome graphics screen, 200 lines, graphics off
        out (31h), a
        jp finish

        include "text.inc"
        include "display.inc"

format: db 0CEh, 98h, 6Fh, 58h, 00h or (ATTRPAIRS - 1)

blocks:
        dw TVRAM
        db t0e - t0
t0:     db "MONOCHROME TEXT 80 X 25"
t0e:
        dw TVRAM + 2 * ROWBYTES
        db t2e - t2
t2:     db BLOCK, BLOCK, " NORMAL ", BLOCK, BLOCK, " REVERSE", BLOCK, BLOCK, " UNDER  "
        db BLOCK, BLOCK, " UPPER  ", BLOCK, BLOCK, " BLINK  ", BLOCK, BLOCK, " SECRET "
        db 0Fh, 0F0h, " SEMIGR ", BLOCK, BLOCK, " PLAIN  "
t2e:
        dw TVRAM + 2 * ROWBYTES + COLUMNS
        db 16
        db 0, 00h, 10, 04h, 20, 20h, 30, 10h, 40, 02h, 50, 01h, 60, 80h, 70, 00h
        dw TVRAM + 12 * ROWBYTES
        db t12e - t12
t12:    db "THIS ROW IS REVERSED"
t12e:
        dw TVRAM + 12 * ROWBYTES + COLUMNS
        db 2
        db 0, 04h
        dw 0

        org 7FFFh
        db 0FFh
