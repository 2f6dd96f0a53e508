; 200-line colour graphics: eight vertical bars, bar n in colour n (planes 0/1/2 = blue, red,
; green), under a line of text.

        include "pc88.inc"

        org 0
        di
        ld sp, STACK
        call init_text
        ld hl, blocks
        call put_blocks
        call colour_bars
        call setup_dma
        call setup_crtc
        ld a, 19h               ; colour, graphics on, 200 lines
        out (31h), a
        jp finish

        include "text.inc"
        include "display.inc"

blocks:
        dw TVRAM
        db t0e - t0
t0:     db "COLOUR GRAPHICS 640 X 200"
t0e:
        dw 0

        org 7FFFh
        db 0FFh
