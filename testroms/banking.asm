; Walks through the banking of main memory and leaves one byte per step at RESULT (the test
; lists what each one must be). Code that switches 0000-7FFF away runs from three probes
; copied to RAM at 9000h:
;   RPROBE  OUT (C),D / LD A,(HL)   / OUT (C),E     read HL with port C set to D
;   WPROBE  OUT (C),D / LD (HL),B   / OUT (C),E     write B to HL with port C set to D
;   PPROBE  OUT (C),D / IN A,(C)    / OUT (C),E     read port C back while it holds D
; Markers in this ROM: 1000h = 5Eh, 5FF0h = A5h, 6100h = B6h.

        include "pc88.inc"

RPROBE  equ 9000h
WPROBE  equ RPROBE + (p_write - p_read)
PPROBE  equ RPROBE + (p_port - p_read)

        org 0
        di
        ld sp, STACK
        ld ix, RESULT
        ld hl, p_read
        ld de, RPROBE
        ld bc, probes_end - p_read
        ldir

; ROM and RAM at 0000-7FFF (port 31h)
        ld a, (5FF0h)           ; 0: N88 ROM
        call store
        ld a, 11h
        ld (5FF0h), a           ; writes reach the RAM under the ROM
        ld a, (5FF0h)           ; 1: still the ROM
        call store
        ld c, 31h
        ld de, 0200h
        ld hl, 5FF0h
        call RPROBE             ; 2: 31h bit 1 puts RAM at 0000-7FFF
        call store
        ld de, 0400h
        call RPROBE             ; 3: N80 ROM, no file: FFh
        call store
        ld hl, 7000h
        call RPROBE             ; 4: N80 ROM 6000-7FFF, no file: FFh
        call store
        ld a, (6100h)           ; 5: N88 ROM 6000-7FFF
        call store

; Extension ROM select (port 71h); no extension ROM files exist
        xor a
        out (71h), a
        in a, (71h)             ; 6: absent ROMs keep their bits: FEh
        call store
        ld a, (6100h)           ; 7: N88 extension bank 0, no file: FFh
        call store
        ld a, 0FFh
        out (71h), a
        ld a, (6100h)           ; 8: N88 ROM again
        call store

; Text window at 8000-83FF (ports 70h, 78h)
        ld a, 77h
        ld (0C000h), a
        ld a, 0C0h
        out (70h), a
        ld a, (8000h)           ; 9: RAM C000h through the window
        call store
        in a, (70h)             ; 10: C0h
        call store
        out (78h), a            ; window C100h
        ld a, 66h
        ld (8000h), a
        xor a
        out (70h), a
        ld a, (0C100h)          ; 11: written through the advanced window
        call store
        ld a, 5Ah
        ld (0000h), a           ; RAM under the ROM
        ld a, 0FFh
        out (70h), a
        out (78h), a            ; FF00h + 100h wraps to 0000h
        in a, (70h)             ; 12: 00h
        call store
        ld a, (8000h)           ; 13: RAM 0000h
        call store
        ld a, 0FDh
        out (70h), a
        ld a, (8300h)           ; 14: FD00h + 300h wraps to RAM 0000h
        call store
        ld a, 3Ch
        ld (8300h), a
        ld a, (8300h)           ; 15: written through the wrapping window
        call store
        xor a
        out (70h), a

; Extended RAM (ports E2h, E3h), 4 banks
        ld c, 0E2h
        ld de, 1000h
        ld hl, 1000h
        ld b, 33h
        call WPROBE             ; bank 0 [1000h] := 33h
        ld de, 0100h
        call RPROBE             ; 16: bank 0 read back
        call store
        ld a, (1000h)           ; 17: the ROM again
        call store
        ld a, 1
        out (0E3h), a
        ld de, 1000h
        ld b, 44h
        call WPROBE             ; bank 1 [1000h] := 44h
        ld de, 0100h
        call RPROBE             ; 18: bank 1
        call store
        xor a
        out (0E3h), a
        call RPROBE             ; 19: bank 0 kept its byte
        call store
        ld de, 1100h
        call PPROBE             ; 20: E2h = 11h reads EEh
        call store
        in a, (0E2h)            ; 21: E2h = 00h reads FFh
        call store
        ld a, 4
        out (0E3h), a
        ld a, 11h
        out (0E2h), a           ; bank 4 does not exist: nothing changes
        ld a, (5FF0h)           ; 22: the ROM stays
        call store
        in a, (0E2h)            ; 23: EEh
        call store
        in a, (0E3h)            ; 24: 04h
        call store
        xor a
        out (0E2h), a
        out (0E3h), a
        ld de, 1000h
        ld hl, 7000h
        ld b, 55h
        call WPROBE
        ld de, 0100h
        call RPROBE             ; 25: the bank covers 6000-7FFF too
        call store

; Graphics planes (ports 5Ch-5Fh)
        out (5Ch), a
        ld a, 0Fh
        ld (0C000h), a
        out (5Dh), a
        ld a, 0F0h
        ld (0C000h), a
        out (5Eh), a
        ld a, 3Ch
        ld (0C000h), a
        out (5Fh), a
        ld a, (0C000h)          ; 26: main RAM
        call store
        out (5Ch), a
        ld a, (0C000h)          ; 27: plane 0
        call store
        in a, (5Ch)             ; 28: F9h
        call store
        out (5Dh), a
        ld a, (0C000h)          ; 29: plane 1
        call store
        in a, (5Ch)             ; 30: FAh
        call store
        out (5Eh), a
        ld a, (0C000h)          ; 31: plane 2
        call store
        in a, (5Ch)             ; 32: FCh
        call store
        out (5Fh), a
        in a, (5Ch)             ; 33: F8h
        call store
        out (5Ch), a
        ld a, 81h
        ld (0FFFFh), a          ; plane 0, cell 3FFFh
        out (5Fh), a
        ld a, (0FFFFh)          ; 34: main RAM FFFFh untouched
        call store

; ALU (ports 32h bit 6, 34h, 35h)
        ld a, 81h
        out (35h), a            ; ALU on, compare colour 1
        ld a, 0C0h
        out (32h), a            ; all planes through the ALU
        ld a, (0C000h)          ; 35: bits where the planes hold colour 1
        call store
        ld a, 70h
        out (34h), a            ; logic: invert all three planes under the data
        ld a, 0Fh
        ld (0C000h), a          ; planes 00h, FFh, 33h
        ld a, 90h
        out (35h), a            ; latch copy
        ld a, (0C000h)
        ld (0C002h), a          ; cell C002h := cell C000h
        ld a, 0A0h
        out (35h), a            ; plane 0 := latch plane 1
        ld a, (0C000h)
        ld (0C004h), a
        ld a, 80h
        out (32h), a            ; ALU off
        out (5Ch), a
        ld a, (0C000h)          ; 36
        call store
        ld a, (0C002h)          ; 37
        call store
        ld a, (0C004h)          ; 38
        call store
        out (5Dh), a
        ld a, (0C000h)          ; 39
        call store
        ld a, (0C002h)          ; 40
        call store
        out (5Eh), a
        ld a, (0C000h)          ; 41
        call store
        ld a, (0C002h)          ; 42
        call store
        out (5Fh), a

        ld a, 0A5h
        ld (DONE), a
stop:   halt
        jr stop

store:  ld (ix + 0), a
        inc ix
        ret

p_read: out (c), d
        ld a, (hl)
        out (c), e
        ret
p_write:
        out (c), d
        ld (hl), b
        out (c), e
        ret
p_port: out (c), d
        in a, (c)
        out (c), e
        ret
probes_end:

        org 1000h
        db 5Eh
        org 5FF0h
        db 0A5h
        org 6100h
        db 0B6h
        org 7FFFh
        db 0FFh
