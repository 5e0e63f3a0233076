; QuarnISO CD loader: the El Torito no-emulation boot image of a multi-boot CD.
;
; The BIOS loads the 4 virtual sectors (2048 bytes) at 07C0:0000 and enters with DL = the CD's
; drive number. The loader moves itself to 5000:0000, reads the primary volume descriptor,
; searches the root directory block by block for "MBOOT.BIN", reads that file to 07C0:0000 in
; one extended read and jumps there with DL unchanged. Errors are reported on the screen; a
; key then hands control back to the BIOS (INT 19h).
;
; Memory: code and data 5000:0000-07FF, sector buffer 5000:0800-0FFF,
; stack 4F80:0000-07FF (it ends where the copy begins).

bits 16
cpu 386
org 0

%include "defs.inc"

LOADER_SIZE         equ 2048
LOADER_SEG          equ 5000h
STACK_SEG           equ 4F80h
STACK_TOP           equ 0800h
SECTOR_BUFFER       equ LOADER_SIZE     ; offset in LOADER_SEG, one block
MAX_IMAGE_BLOCKS    equ 32              ; 64 KB: one extended read into 07C0:0000

start:
    cld
    xor ax, ax
    mov ds, ax
    mov si, BOOT_LINEAR
    mov ax, LOADER_SEG
    mov es, ax
    xor di, di
    mov cx, LOADER_SIZE / 2
    rep movsw
    cli
    mov ax, STACK_SEG
    mov ss, ax
    mov sp, STACK_TOP
    sti
    jmp LOADER_SEG:relocated

relocated:
    push cs
    pop ds
    push cs
    pop es
    mov [boot_drive], dl

    mov si, msg_banner
    call put_str

    ; Primary volume descriptor
    mov eax, VD_FIRST_BLOCK
    mov cx, 1
    mov bx, SECTOR_BUFFER
    call read_blocks
    jc error_end
    mov si, SECTOR_BUFFER
    call check_volume_descriptor
    jc error_end

    ; Root directory: first block and byte length, block count rounded up
    mov eax, [SECTOR_BUFFER + VD_ROOT_RECORD + DR_EXTENT]
    mov [root_first_block], eax
    mov eax, [SECTOR_BUFFER + VD_ROOT_RECORD + DR_DATA_LENGTH]
    mov [root_length], eax
    call blocks_of_length
    mov [root_block_count], eax
    mov dword [root_block_index], 0

search_block:
    mov eax, [root_block_index]
    cmp eax, [root_block_count]
    jae error_end                       ; every block searched: not found
    add eax, [root_first_block]
    mov cx, 1
    mov bx, SECTOR_BUFFER
    call read_blocks
    jc error_end
    xor bx, bx                          ; offset of the record in the block
next_record:
    cmp bx, BLOCK_SIZE - DR_MIN_LENGTH
    ja next_block
    movzx ax, byte [SECTOR_BUFFER + bx + DR_LENGTH]
    test ax, ax
    jz next_block                       ; no more records in this block
    mov dx, bx
    add dx, ax
    cmp dx, BLOCK_SIZE
    ja next_block                       ; record would run past the block
    cmp byte [SECTOR_BUFFER + bx + DR_NAME], 1
    jbe skip_record                     ; "." and ".."
    cmp byte [SECTOR_BUFFER + bx + DR_NAME_LENGTH], image_name_length
    jne skip_record
    lea si, [SECTOR_BUFFER + bx + DR_NAME]
    mov di, image_name
    mov cx, image_name_length
    repe cmpsb
    je found
skip_record:
    add bx, ax
    jmp next_record
next_block:
    inc dword [root_block_index]
    jmp search_block

found:
    mov eax, [SECTOR_BUFFER + bx + DR_DATA_LENGTH]
    call blocks_of_length
    test eax, eax
    jz error_end
    cmp eax, MAX_IMAGE_BLOCKS
    ja error_end
    mov cx, ax
    mov eax, [SECTOR_BUFFER + bx + DR_EXTENT]
    push BOOT_SEG
    pop es
    xor bx, bx
    call read_blocks
    jc error_end
    mov dl, [boot_drive]
    jmp BOOT_SEG:0000h

; error_end: report, wait for a key, hand control back to the BIOS.
error_end:
    mov si, msg_error_loading
    call put_str
    mov si, image_name_text
    call put_str
    call put_crlf
    xor ax, ax
    int 16h
    int 19h
    jmp error_end

; blocks_of_length: EAX = byte length -> EAX = blocks, rounded up.
blocks_of_length:
    test eax, BLOCK_SIZE - 1
    pushf
    shr eax, BLOCK_SHIFT
    popf
    jz .exact
    inc eax
.exact:
    ret

%include "bios_io.inc"
%include "iso_read.inc"

msg_banner:         db 13, 10, "QuarnISO multi-boot CD loader", 13, 10, 13, 10, 0
msg_error_loading:  db "Error loading image: ", 0
image_name_text:
image_name:         db "MBOOT.BIN"
image_name_length   equ $ - image_name
                    db 0

; Variables (part of the image, so they start as zero after the copy)
boot_drive:         db 0
read_tries_left:    db 0
read_request_count: dw 0
read_request_lba:   dd 0
root_first_block:   dd 0
root_length:        dd 0
root_block_count:   dd 0
root_block_index:   dd 0
alignb 4
dap:                times DAP_size db 0

code_end:
; Size check: the count below turns negative, and the assembly fails, when the loader outgrows
; the 2046 bytes before its signature.
loader_too_large_check:
    times LOADER_SIZE - 2 - (code_end - $$) db 0
    db 55h, 0AAh
