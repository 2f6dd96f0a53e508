; 40-column text: port 30h bit 0 clear; only the even bytes of each row are shown, each 16 dots
; wide. Odd bytes hold a solid block that must never appear.

        include "pc88.inc"

BLOCK   equ 7Fh

        org 0
        di
        ld sp, STACK
        call init_text
        ld hl, TVRAM + 1        ; odd columns of rows 0-3: blocks
        ld c, 4
odd_row:
        ld b, COLUMNS / 2
odd:    ld (hl), BLOCK
        inc hl
        inc hl
        djnz odd
        ld de, ROWBYTES - COLUMNS
        add hl, de
        dec c
        jr nz, odd_row
        ld hl, blocks
        call put_blocks
        call setup_dma
        call setup_crtc
        xor a                   ; 40 columns, colour text
        out (30h), a
        jp finish

        include "text.inc"
        include "display.inc"

blocks:
        dw TVRAM
        db t0e - t0
t0:     db "F?O?R?T?Y? ?C?O?L?U?M?N?S"
t0e:
        dw TVRAM + 2 * ROWBYTES
        db 6
        db BLOCK, BLOCK, ' ', BLOCK, BLOCK, BLOCK
        dw TVRAM + 2 * ROWBYTES + COLUMNS
        db 4
        db 0, 48h, 4, 88h       ; red from column 0, green from column 4
        dw 0

        org 7FFFh
        db 0FFh
