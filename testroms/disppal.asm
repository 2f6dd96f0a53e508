; Analog palette: the colour bars of the 200-line screen with entry n set to red 7 - n,
; green 2n mod 8, blue n through ports 54h-5Bh, and the background through 54h bit 7.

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
        ld a, 0A0h              ; analog palette
        out (32h), a
        ld c, 54h
        ld d, 0                 ; entry
entries:
        ld a, 7                 ; red 7 - n in bits 3-5, blue n in bits 0-2
        sub d
        add a, a
        add a, a
        add a, a
        or d
        out (c), a
        ld a, d                 ; green 2n mod 8, bit 6 set
        add a, a
        and 07h
        or 40h
        out (c), a
        inc c
        inc d
        ld a, d
        cp 8
        jr nz, entries
        ld a, 80h or 15h        ; background: red 2, blue 5
        out (54h), a
        jp finish

        include "text.inc"
        include "display.inc"

blocks:
        dw TVRAM
        db t0e - t0
t0:     db "ANALOG PALETTE"
t0e:
        dw 0

        org 7FFFh
        db 0FFh
