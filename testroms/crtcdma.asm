; Sets up DMA channel 2 and the CRTC for an 80 x 25 text screen, writes text into text VRAM,
; and leaves the DMA registers as read back at RESULT: address low/high, count low/high, status.

        include "pc88.inc"

        org 0
        di
        ld sp, STACK
        call init_text
        ld hl, title
        ld de, TVRAM
        call print
        ld hl, line2
        ld de, TVRAM + 2 * ROWBYTES + 10
        call print
        call setup_dma
        call setup_crtc
        in a, (64h)             ; the flip-flop was cleared by the mode write
        ld (RESULT + 0), a
        in a, (64h)
        ld (RESULT + 1), a
        in a, (65h)
        ld (RESULT + 2), a
        in a, (65h)
        ld (RESULT + 3), a
        in a, (68h)
        ld (RESULT + 4), a
        ld a, 0A5h
        ld (DONE), a
stop:   halt
        jr stop

        include "text.inc"

title:  db "CRTC DMA TEST", 0
line2:  db "Row 2, column 10", 0

        org 7FFFh
        db 0FFh
