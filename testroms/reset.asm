; Leaves the CPU in a state the host then resets out of, and shows that the next reset boots
; from 0000h of the ROM again. The host sets, before the first run:
;   SCENARIO  what to end in (table below)       BOOTS  0 (counts the boots)
;   BANK      the extended RAM bank to use       ENTERED 0 (set to SCENARIO on entry)
; The first boot builds the scenario and enters it through a stub in RAM at 9000h
; (OUT (C),A / JP 0000h); every later boot sets DONE to A5h and idles.
;   1  JR $ in main RAM at 0000h (port 31h bit 1)
;   2  JR $ in extended RAM bank BANK at 0000h (port E2h 11h)
;   3  RAM 0000-03FFh full of DD FD prefixes, then JP 0000h: an endless prefix chain
;   4  a loop of OUT (10h),A and IN A,(40h) in RAM at 0000h
;   5  a loop in extended RAM banks 0 and 1 that switches between them through port E3h

        include "pc88.inc"

SCENARIO equ 0A000h
BOOTS    equ 0A001h
BANK     equ 0A002h
ENTERED  equ 0A003h
STUB     equ 9000h

        org 0
        ld hl, BOOTS            ; first, so that a start anywhere but 0000h misses the count
        inc (hl)
        di
        ld sp, STACK
        ld a, (hl)
        cp 1
        jr z, first
        ld a, 0A5h
        ld (DONE), a
idle:   jr idle

first:  ld hl, stub
        ld de, STUB
        ld bc, stub_end - stub
        ldir
        ld a, (SCENARIO)
        dec a
        jr z, s_ram_jr
        dec a
        jr z, s_eram_jr
        dec a
        jr z, s_chain
        dec a
        jr z, s_ports
        dec a
        jr z, s_banks
        jr idle

s_ram_jr:
        ld hl, jr_self
        ld bc, 2
        call to_ram
        jr enter_ram

s_eram_jr:
        ld hl, jr_self
        ld bc, 2
        call to_eram
        jr enter_eram

s_chain:
        ld hl, 0
        ld bc, 512
chain:  ld (hl), 0DDh
        inc hl
        ld (hl), 0FDh
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, chain
        ld (hl), 0C3h           ; JP 0000h
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), 0
        jr enter_ram

s_ports:
        ld hl, ports
        ld bc, ports_end - ports
        call to_ram
        jr enter_ram

s_banks:
        xor a
        ld (BANK), a
        ld hl, banks
        ld bc, banks_end - banks
        call to_eram
        ld a, 1
        ld (BANK), a
        ld hl, banks
        ld bc, banks_end - banks
        call to_eram            ; leaves bank 1 selected
        jr enter_eram

; Copies BC bytes from HL to main RAM at 0000h (writes there reach the RAM under the ROM).
to_ram: ld de, 0
        ldir
        ret

; Copies BC bytes from HL to 0000h of extended RAM bank BANK, reading on from the ROM.
to_eram:
        ld a, (BANK)
        out (0E3h), a
        ld a, 10h
        out (0E2h), a
        ld de, 0
        ldir
        xor a
        out (0E2h), a
        ret

enter_ram:
        ld c, 31h
        ld b, 02h               ; RAM at 0000-7FFF
        jr enter
enter_eram:
        ld c, 0E2h
        ld b, 11h               ; extended RAM at 0000-7FFF for reads and writes
enter:  ld a, (SCENARIO)
        ld (ENTERED), a
        ld a, b
        jp STUB

stub:   out (c), a
        jp 0000h
stub_end:

jr_self:
        jr $

ports:  out (10h), a
        in a, (40h)
        jr ports
ports_end:

banks:  ld a, 0
        out (0E3h), a
        ld a, 1
        out (0E3h), a
        jr banks
banks_end:
