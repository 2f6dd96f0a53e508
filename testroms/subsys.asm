; The disk sub-system CPU's side of a handshake over its 8255 (FCh A, FDh B, FEh C, FFh control):
; it announces itself with 5Ah on port B, then for every byte the main side offers on its port B
; (seen here on port A) with its port C bit 4 set (seen here as C bit 0), it answers the byte
; plus one on port B, keeps it at ECHO, counts it at COUNT, and raises its own C bit 4 (the main
; side's C bit 0) until the main side drops its bit.
ECHO    equ 4000h
COUNT   equ 4001h
STACK   equ 8000h

        org 0
        di
        ld sp, STACK
        ld a, 91h               ; A in, B out, C upper out, C lower in
        out (0FFh), a
        xor a
        ld (COUNT), a
        ld a, 5Ah
        out (0FDh), a

request:
        in a, (0FEh)            ; wait for the main side's request
        bit 0, a
        jr z, request
        in a, (0FCh)
        inc a
        ld (ECHO), a
        out (0FDh), a
        ld hl, COUNT
        inc (hl)
        ld a, 09h               ; set C bit 4: answered
        out (0FFh), a
release:
        in a, (0FEh)            ; wait until the main side takes it back
        bit 0, a
        jr nz, release
        ld a, 08h               ; clear C bit 4
        out (0FFh), a
        jr request
