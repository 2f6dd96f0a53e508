; 400-line monochrome graphics: plane 0 is the upper half (bands of 8 lines), plane 1 the lower
; half (stripes of 16 dots); plane 2 holds a pattern that must not show.

        include "pc88.inc"

        org 0
        di
        ld sp, STACK
        call init_text
        ld hl, blocks
        call put_blocks
        out (5Ch), a            ; plane 0: lines with bit 3 set are lit
        ld hl, 0C000h
        ld c, 200
        ld d, 0                 ; line number
bands:  ld a, d
        and 08h
        jr z, band
        ld a, 0FFh
band:   ld b, 80
band_byte:
        ld (hl), a
        inc hl
        djnz band_byte
        inc d
        dec c
        jr nz, bands
        out (5Dh), a            ; plane 1: 16 dots lit, 16 dark
        ld hl, 0C000h
        ld bc, 16000
stripes:
        ld a, l
        and 02h
        jr z, stripe
        ld a, 0FFh
stripe: xor 0FFh
        ld (hl), a
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, stripes
        out (5Eh), a            ; plane 2: all lit
        ld hl, 0C000h
        ld bc, 16000
fill2:  ld (hl), 0FFh
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, fill2
        out (5Fh), a
        call setup_dma
        call setup_crtc
        ld a, 08h               ; monochrome, graphics on, 400 lines
        out (31h), a
        jp finish

        include "text.inc"
        include "display.inc"

blocks:
        dw TVRAM
        db t0e - t0
t0:     db "MONOCHROME GRAPHICS 640 X 400"
t0e:
        dw 0

        org 7FFFh
        db 0FFh
