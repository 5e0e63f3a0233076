; QuarnISO boot menu program "mboot.bin".
;
; Loaded by the CD loader at 07C0:0000 with DL = the CD's drive number. It moves itself to
; 5000:0000, reads the CD's primary volume descriptor, runs the script MBOOT.MBT of the root
; folder (unless a Shift key is held) and then offers a command prompt. The script shows the
; menu and boots the chosen entry: a BIOS drive, a reboot, or a disk image file of the CD, which
; is either emulated as floppy drive A: (a resident INT 13h handler answers drive 0 from the
; image on the CD) or, for any other size, loaded and started as a raw no-emulation image.
;
; Memory (all in segment 5000h, DS = ES = SS = CS):
;   0000-2FFF   the program (12288 bytes)
;   3000-...    buffers and variables (see the "absolute" block at the end)
;   stack below FFF0
; Scratch area for the read test: 1000:0000-7FFF. The floppy emulator is copied to the top of
; conventional memory (or below 9000h for LILO, or to the segment set with emusegm).

bits 16
cpu 386
org 0

%define HAVE_PUT_CHAR
%include "defs.inc"

MENU_SIZE           equ 12288
MENU_SEG            equ 5000h
STACK_TOP           equ 0FFF0h
PROMPT_MAX          equ 70          ; characters of a typed command line
LINE_MAX            equ 1024        ; characters of a script line
LABEL_MAX           equ 15
PATH_MAX            equ 63
SCRATCH_SEG         equ 1000h       ; read test buffer
READTEST_CHUNK      equ 16          ; blocks per read of the read test
DEFAULT_ATTR        equ 07h
RAW_LOAD_LIMIT      equ MENU_SEG * 16   ; a raw image must end below the program
MIN_LOAD_SEG        equ 0060h
LILO_EMU_LIMIT      equ 9000h
EMU_PARAS           equ 0100h       ; 4 KB for the resident floppy emulator
EMU_KB              equ 4
KEY_ESC             equ 1Bh
ENHANCED_KEY_MARK   equ 0E0h        ; character (or scan) byte of the grey keys
SCAN_KEYPAD_ENTER   equ 1Ch
SCAN_KEYPAD_SLASH   equ 35h
BOOT_SECTOR_SIZE    equ 512
BOOT_SIGNATURE      equ 0AA55h
BOOT_SIGNATURE_AT   equ 510
BOOT_INFO_OFFSET    equ 8           ; boot information table in a raw image
BOOT_INFO_SIZE      equ 56
BOOT_INFO_SUM_FROM  equ 64
FLOPPY_RETRIES      equ 3
CHANGED_DISK_RETRIES equ 5
BIOS_DISK_CHANGED   equ 06h

start:
    cld
    xor ax, ax
    mov ds, ax
    mov si, BOOT_LINEAR
    mov ax, MENU_SEG
    mov es, ax
    xor di, di
    mov cx, MENU_SIZE / 2
    rep movsw
    cli
    mov ss, ax
    mov sp, STACK_TOP
    sti
    jmp MENU_SEG:relocated

relocated:
    push cs
    pop ds
    push cs
    pop es
    mov di, bss_start                   ; variables start as zero
    mov cx, bss_end - bss_start
    xor al, al
    rep stosb
    mov [boot_drive], dl
    mov byte [text_attr], DEFAULT_ATTR
    mov word [load_segment], BOOT_SEG
    mov byte [cur_path], '/'

    call put_crlf
    mov si, msg_banner
    call put_str

    mov ah, 02h                         ; keyboard flags
    int 16h
    test al, KBD_ALT
    jz .volume
    mov si, msg_booted_drive
    call put_str
    mov al, [boot_drive]
    call put_hex8
    mov si, msg_h_crlf
    call put_str

.volume:
    call read_volume

    mov ah, 02h
    int 16h
    test al, KBD_ALT
    jz .script
    mov si, msg_alt_waiting
    call put_str
.wait_alt:
    sti
    hlt
    mov ah, 02h
    int 16h
    test al, KBD_ALT
    jnz .wait_alt

.script:
    mov ah, 02h
    int 16h
    test al, KBD_LEFT_SHIFT | KBD_RIGHT_SHIFT
    jnz prompt_loop
    cmp byte [volume_ok], 0
    je prompt_loop
    mov si, script_name
    call start_batch

prompt_loop:
    mov byte [in_script], 0
    mov si, cur_path
    call put_str
    mov si, msg_prompt_tail
    call put_str
    call read_command_line
    call put_crlf
    mov si, input_line
    call execute_line
    jmp prompt_loop

; read_volume: reads block 16, checks it and makes the root folder the current folder.
read_volume:
    mov byte [volume_ok], 0
    mov eax, VD_FIRST_BLOCK
    mov cx, 1
    mov bx, sector_buffer
    call read_blocks
    jc .done
    mov si, sector_buffer
    call check_volume_descriptor
    jc .done
    mov eax, [sector_buffer + VD_ROOT_RECORD + DR_EXTENT]
    mov [root_block], eax
    mov [cur_dir_block], eax
    mov eax, [sector_buffer + VD_ROOT_RECORD + DR_DATA_LENGTH]
    mov [root_length], eax
    mov [cur_dir_length], eax
    mov eax, [sector_buffer + VD_VOLUME_SPACE]
    mov [volume_blocks], eax
    mov byte [volume_ok], 1
.done:
    ret

; read_command_line: reads up to PROMPT_MAX characters into input_line (echoed).
read_command_line:
    mov di, input_line
    xor cx, cx
.key:
    call wait_key
    cmp al, 13
    je .done
    cmp al, 8
    je .backspace
    cmp al, ' '
    jb .key
    cmp al, '~'
    ja .key
    cmp cx, PROMPT_MAX
    jae .key
    stosb
    inc cx
    call put_char
    jmp .key
.backspace:
    jcxz .key
    dec di
    dec cx
    mov si, msg_rubout
    call put_str
    jmp .key
.done:
    mov byte [di], 0
    ret

; wait_key: waits for a key -> AX = BIOS key code (scan code high, character low).
wait_key:
    mov ah, 11h
    int 16h
    jnz .get
    sti
    hlt
    jmp wait_key
.get:
    mov ah, 10h
    int 16h
    ; fall through
; normalize_key: the enhanced keyboard service marks the grey keys with E0h; report them like
; their keypad twins so that one code names one key.
normalize_key:
    cmp ah, ENHANCED_KEY_MARK
    jne .low
    mov ah, SCAN_KEYPAD_ENTER
    cmp al, 0Dh
    je .done
    mov ah, SCAN_KEYPAD_SLASH
    jmp .done
.low:
    test ah, ah
    jz .done
    cmp al, ENHANCED_KEY_MARK
    jne .done
    xor al, al
.done:
    ret

; ---------------------------------------------------------------------------------------------
; Command lines

; execute_line: DS:SI = zero-terminated command line.
execute_line:
    call skip_spaces
    cmp byte [si], 0
    je .empty
    mov bx, command_table
.next:
    mov di, [bx]
    test di, di
    jz .bad
    push si
    call match_word
    jz .found
    pop si
    add bx, 4
    jmp .next
.found:
    add sp, 2
    jmp [bx + 2]
.bad:
    mov si, msg_bad_command
    call put_str
.empty:
    ret

; match_word: the word at DS:SI (ends at a blank or zero) against the zero-terminated lower-case
; name at DS:DI, without regard to case. ZF set on a match, SI then after the word.
match_word:
.loop:
    mov al, [di]
    test al, al
    jz .end_of_name
    mov ah, [si]
    call lower_ah
    cmp ah, al
    jne .no
    inc si
    inc di
    jmp .loop
.end_of_name:
    call at_word_end
    ret
.no:
    or al, 1                            ; clear ZF (AL is not zero here)
    ret

; at_word_end: ZF set when [SI] is a blank or the end of the line.
at_word_end:
    cmp byte [si], 0
    je .yes
    cmp byte [si], ' '
    je .yes
    cmp byte [si], 9
.yes:
    ret

lower_ah:
    cmp ah, 'A'
    jb .done
    cmp ah, 'Z'
    ja .done
    add ah, 'a' - 'A'
.done:
    ret

upper_al:
    cmp al, 'a'
    jb .done
    cmp al, 'z'
    ja .done
    sub al, 'a' - 'A'
.done:
    ret

skip_spaces:
    cmp byte [si], ' '
    je .skip
    cmp byte [si], 9
    jne .done
.skip:
    inc si
    jmp skip_spaces
.done:
    ret

; word_length: CX = characters of the word at SI (up to a blank or the end).
word_length:
    push si
    xor cx, cx
.loop:
    call at_word_end
    je .done
    inc si
    inc cx
    jmp .loop
.done:
    pop si
    ret

; expect_end: ZF set when only blanks remain at SI.
expect_end:
    call skip_spaces
    cmp byte [si], 0
    ret

; parse_hex: SI = optional "0x" and hexadecimal digits up to a blank or the end.
; EAX = value, SI after the word; CF on a bad word (no digits, a bad digit, more than 8 digits).
parse_hex:
    push cx
    push dx
    cmp byte [si], '0'
    jne .digits
    mov al, [si + 1]
    or al, 20h
    cmp al, 'x'
    jne .digits
    add si, 2
.digits:
    xor edx, edx
    xor cx, cx
.loop:
    call at_word_end
    je .end
    mov al, [si]
    call hex_digit_value
    jc .bad
    cmp cx, 8
    jae .bad
    shl edx, 4
    or dl, al
    inc cx
    inc si
    jmp .loop
.end:
    jcxz .bad
    mov eax, edx
    clc
    jmp .out
.bad:
    stc
.out:
    pop dx
    pop cx
    ret

; hex_digit_value: AL = character -> AL = 0..15, CF when not a hexadecimal digit.
hex_digit_value:
    cmp al, '0'
    jb .bad
    cmp al, '9'
    jbe .dec
    or al, 20h
    cmp al, 'a'
    jb .bad
    cmp al, 'f'
    ja .bad
    sub al, 'a' - 10
    clc
    ret
.dec:
    sub al, '0'
    clc
    ret
.bad:
    stc
    ret

; parse_dec16: SI = decimal digits up to a blank or the end -> AX, CF when bad or above 65535.
parse_dec16:
    push edx
    push cx
    xor edx, edx
    xor cx, cx
.loop:
    call at_word_end
    je .end
    mov al, [si]
    sub al, '0'
    jb .bad
    cmp al, 9
    ja .bad
    imul edx, edx, 10
    movzx eax, al
    add edx, eax
    cmp edx, 0FFFFh                     ; 16-bit result
    ja .bad
    inc cx
    inc si
    jmp .loop
.end:
    jcxz .bad
    mov ax, dx
    clc
    jmp .out
.bad:
    stc
.out:
    pop cx
    pop edx
    ret

; put_dec32: EAX as a decimal number.
put_dec32:
    pushad
    mov ebx, 10
    xor cx, cx
.div:
    xor edx, edx
    div ebx
    push dx
    inc cx
    test eax, eax
    jnz .div
.out:
    pop ax
    add al, '0'
    call put_char
    loop .out
    popad
    ret

; put_word: prints the word at SI (up to a blank or the end). Keeps SI.
put_word:
    push si
    push ax
.loop:
    call at_word_end
    je .done
    lodsb
    call put_char
    jmp .loop
.done:
    pop ax
    pop si
    ret

; put_char: AL = character. With a text attribute other than 07h a printable character is
; first written with its attribute, then the teletype service moves the cursor.
put_char:
    pusha
    cmp byte [text_attr], DEFAULT_ATTR
    je .tty
    cmp al, ' '
    jb .tty
    mov ah, 09h
    xor bh, bh
    mov bl, [text_attr]
    mov cx, 1
    int 10h
.tty:
    mov ah, 0Eh
    xor bx, bx
    int 10h
    popa
    ret

; ask_yes_no: prints DS:SI, waits for a key; CF clear for Y or y.
ask_yes_no:
    call put_str
    call wait_key
    push ax
    cmp al, ' '
    jb .no_echo
    call put_char
.no_echo:
    call put_crlf
    pop ax
    or al, 20h
    cmp al, 'y'
    je .yes
    stc
    ret
.yes:
    clc
    ret

%include "mboot_script.inc"
%include "mboot_files.inc"
%include "mboot_commands.inc"
%include "mboot_run.inc"
%include "mboot_emulator.inc"
%include "bios_io.inc"
%include "iso_read.inc"
%include "mboot_texts.inc"

code_end:
; Size check: the count below turns negative, and the assembly fails, when the program
; outgrows its 12288 bytes.
menu_too_large_check:
    times MENU_SIZE - (code_end - $$) db 0

; ---------------------------------------------------------------------------------------------
; Buffers and variables behind the program (zeroed at start-up)
absolute MENU_SIZE
bss_start:
sector_buffer:          resb BLOCK_SIZE     ; directory and file blocks
script_buffer:          resb BLOCK_SIZE     ; the block of the script being run
line_buffer:            resb LINE_MAX + 1   ; one script line
input_line:             resb PROMPT_MAX + 1 ; one typed command line
alignb 4
dap:                    resb DAP_size
read_request_lba:       resd 1
read_request_count:     resw 1
read_tries_left:        resb 1
boot_drive:             resb 1
volume_ok:              resb 1
text_attr:              resb 1
echo_on:                resb 1
alignb 4
volume_blocks:          resd 1
root_block:             resd 1
root_length:            resd 1
cur_dir_block:          resd 1
cur_dir_length:         resd 1
cur_path:               resb PATH_MAX + 1
saved_dir_block:        resd 1
saved_dir_length:       resd 1
saved_path:             resb PATH_MAX + 1
; directory search
search_name:            resw 1              ; offset of the name searched for
search_name_length:     resw 1
search_block_index:     resd 1
search_block_count:     resd 1
search_list_only:       resb 1              ; 1 = print every entry, match none
alignb 4
search_dir_block:       resd 1
entry_block:            resd 1              ; the entry found
entry_length:           resd 1
entry_flags:            resb 1
; script runner
in_script:              resb 1
quit_requested:         resb 1
label_pending:          resb 1
chain_pending:          resb 1
line_too_long:          resb 1
line_has_bytes:         resb 1
goto_label:             resb LABEL_MAX + 1
alignb 4
script_block:           resd 1
script_length:          resd 1
script_position:        resd 1
script_cached_block:    resd 1
chain_block:            resd 1
chain_length:           resd 1
; keys
last_key:               resw 1
have_last_key:          resb 1
getkey_seconds:         resw 1
getkey_default:         resw 1
alignb 4
getkey_ticks_left:      resd 1
getkey_last_tick:       resd 1
; booting
load_segment:           resw 1
emu_segment_setting:    resw 1              ; 0 = automatic
boot_info_next:         resb 1
run_drive:              resb 1
alignb 4
run_geometry:           resw 1              ; offset of the floppy table row
raw_blocks_left:        resd 1
raw_next_block:         resd 1
raw_next_segment:       resw 1
emu_install_segment:    resw 1
disk_tries_left:        resb 1
changed_tries_left:     resb 1
alignb 4
readtest_block:         resd 1
readtest_errors:        resd 1
bss_end:
