/*
 * The guarded fill and copy of fault_guard.h: memory accesses that may fault, made so
 * that a fault stops the access instead of the game. 32-bit x86. The fill is fastcall
 * (the first two arguments in ECX and EDX, the third on the stack, removed by the
 * fill), the copy cdecl (all on the stack, removed by the caller). EAX, ECX and EDX
 * are used freely; EDI and ESI are saved and restored where they are used; the
 * direction flag is clear on entry, as both conventions guarantee.
 *
 * Each instruction that touches the caller's memory is listed in the guard-site table
 * at the end with its recovery point. A fault there is resumed by the fault guard at
 * that point, with ESP and every register as they were at the faulting instruction,
 * so a recovery point only has to set the result and undo what its routine pushed.
 *
 *   uint32_t krix_guarded_fill(uint32_t address, uint32_t value, uint32_t count)
 *       Every page of the range after the first is probed for writing before the
 *       first byte is filled (lock or $0: a write that changes no byte, atomic
 *       against other threads), and the first page is the first one stored to, so a
 *       range that cannot all be written is not written at all. EAX = 0, or 1 when
 *       it could not be filled.
 *   uint32_t krix_guarded_copy(uint32_t to, uint32_t from, uint32_t count)
 *       EAX = the number of bytes not copied; a fault stops the copy at that byte.
 */
        .text

/*
 * fastcall: ECX = address, EDX = value, count on the stack (removed here: ret $4).
 * Stack after the push: saved EDI, return address, count +8. EDI walks the range;
 * EAX holds the byte in all four lanes.
 */
        .globl  @krix_guarded_fill@12
        .def    @krix_guarded_fill@12; .scl 2; .type 32; .endef
@krix_guarded_fill@12:
        pushl   %edi
        movl    %ecx, %edi
        movl    8(%esp), %ecx
        testl   %ecx, %ecx
        jz      7f
        movzbl  %dl, %eax
        imull   $0x01010101, %eax, %eax
        movl    %edi, %edx
        andl    $0xFFF, %edx
        addl    %ecx, %edx              /* bytes from the first page's start to the end */
        cmpl    $0x1000, %edx
        ja      8f
2:      cmpl    $256, %ecx
        jae     6f
        cmpl    $4, %ecx
        jb      5f
/* 4 to 255 bytes: the first four, the last four, then the fours between them. */
.Lfill_head:
        movl    %eax, (%edi)
.Lfill_tail:
        movl    %eax, -4(%edi,%ecx)
        leal    -4(%edi,%ecx), %edx     /* the last four start here */
        addl    $4, %edi
        jmp     4f
3:
.Lfill_body:
        movl    %eax, (%edi)
        addl    $4, %edi
4:      cmpl    %edx, %edi
        jb      3b
        jmp     7f
/* 1 to 3 bytes: bytes 0, n-1 and n/2 cover them all. */
5:
.Lfill_byte0:
        movb    %al, (%edi)
.Lfill_bytelast:
        movb    %al, -1(%edi,%ecx)
        shrl    $1, %ecx
.Lfill_bytemid:
        movb    %al, (%edi,%ecx)
        jmp     7f
6:
.Lfill:
        rep stosb
7:      xorl    %eax, %eax
        popl    %edi
        ret     $4
.Lfill_failed:
        movl    $1, %eax
        popl    %edi
        ret     $4
/*
 * More than one page: every page after the first is probed before anything is
 * stored. The pattern is kept on the stack meanwhile (so the probe's recovery point
 * takes it off first); EAX walks the pages, EDX counts the bytes from EAX's page to
 * the end.
 */
8:      pushl   %eax
        movl    %edi, %eax
        andl    $-0x1000, %eax
9:      addl    $0x1000, %eax
        subl    $0x1000, %edx
.Lprobe:
        lock orb $0, (%eax)
        cmpl    $0x1000, %edx
        ja      9b
        popl    %eax
        jmp     2b
.Lprobe_failed:
        popl    %eax
        jmp     .Lfill_failed

/* Stack after the pushes: saved EDI, saved ESI, return address, to +12, from +16, count +20. */
        .globl  _krix_guarded_copy
        .def    _krix_guarded_copy; .scl 2; .type 32; .endef
_krix_guarded_copy:
        pushl   %esi
        pushl   %edi
        movl    12(%esp), %edi
        movl    16(%esp), %esi
        movl    20(%esp), %ecx
.Lcopy:
        rep movsb
.Lcopy_failed:
        movl    %ecx, %eax              /* 0 after a whole copy, else the bytes left */
        popl    %edi
        popl    %esi
        ret

/*
 * The table of { faulting instruction, recovery point } pairs: every guarded
 * instruction of the library adds its pair to .rdata$krix_guard_sites_m (these here,
 * and the inline ones of fault_guard.h); the linker sorts the .rdata$ parts by name,
 * so _a and _z bound them.
 */
        .section .rdata$krix_guard_sites_a,"dr"
        .p2align 2
        .globl  _krix_guard_sites_begin
_krix_guard_sites_begin:
        .section .rdata$krix_guard_sites_m,"dr"
        .long   .Lprobe, .Lprobe_failed
        .long   .Lfill_head, .Lfill_failed
        .long   .Lfill_tail, .Lfill_failed
        .long   .Lfill_body, .Lfill_failed
        .long   .Lfill_byte0, .Lfill_failed
        .long   .Lfill_bytelast, .Lfill_failed
        .long   .Lfill_bytemid, .Lfill_failed
        .long   .Lfill, .Lfill_failed
        .long   .Lcopy, .Lcopy_failed
        .section .rdata$krix_guard_sites_z,"dr"
        .globl  _krix_guard_sites_end
_krix_guard_sites_end:

/*
 * The same for calls through EAX: { the call's return address, recovery point }. A
 * fetch fault at EIP = EAX with that return address at [ESP] is the called target's
 * first instruction failing: nothing of the target has run.
 */
        .section .rdata$krix_guard_calls_a,"dr"
        .p2align 2
        .globl  _krix_guard_calls_begin
_krix_guard_calls_begin:
        .section .rdata$krix_guard_calls_z,"dr"
        .globl  _krix_guard_calls_end
_krix_guard_calls_end:
