/*
 * Memory accesses that may fault, made so that the fault stops the access instead of
 * the game (see fault_guard.h). 32-bit x86, cdecl: arguments on the stack, the caller
 * removes them; EAX, ECX and EDX are used freely; EDI and ESI are saved and restored
 * where rep stosb / rep movsb need them; the direction flag is clear on entry, as the
 * convention guarantees.
 *
 * Each instruction that touches the caller's address is listed in krix_guarded_sites
 * with its recovery point. A fault there is resumed by the fault guard at that point,
 * with ESP and every register as they were at the faulting instruction, so a recovery
 * point only has to set the result and undo what its routine pushed.
 *
 *   uint64_t krix_guarded_load8/16/32(uint32_t address)
 *       EAX = the value, zero-extended; EDX = 0, or 1 when the read faulted (EAX 0).
 *   uint32_t krix_guarded_store8/16/32(uint32_t address, uint32_t value)
 *       EAX = 0, or 1 when the write faulted. A single store either happens whole
 *       or not at all, also across a page boundary.
 *   uint32_t krix_guarded_fill(uint32_t address, uint32_t value, uint32_t count)
 *       Every page of the range is probed for writing first (lock or $0: a write
 *       that changes no byte, atomic against other threads), so a range that cannot
 *       all be written is not written at all. EAX = the number of bytes not written
 *       (0 when all are; count when a probe faulted).
 *   uint32_t krix_guarded_copy(uint32_t to, uint32_t from, uint32_t count)
 *       EAX = the number of bytes not copied; a fault stops the copy at that byte.
 */
        .text

        .globl  _krix_guarded_load8
        .def    _krix_guarded_load8; .scl 2; .type 32; .endef
_krix_guarded_load8:
        movl    4(%esp), %ecx
        xorl    %edx, %edx
.Lload8:
        movzbl  (%ecx), %eax
        ret

        .globl  _krix_guarded_load16
        .def    _krix_guarded_load16; .scl 2; .type 32; .endef
_krix_guarded_load16:
        movl    4(%esp), %ecx
        xorl    %edx, %edx
.Lload16:
        movzwl  (%ecx), %eax
        ret

        .globl  _krix_guarded_load32
        .def    _krix_guarded_load32; .scl 2; .type 32; .endef
_krix_guarded_load32:
        movl    4(%esp), %ecx
        xorl    %edx, %edx
.Lload32:
        movl    (%ecx), %eax
        ret

.Lload_failed:
        xorl    %eax, %eax
        movl    $1, %edx
        ret

        .globl  _krix_guarded_store8
        .def    _krix_guarded_store8; .scl 2; .type 32; .endef
_krix_guarded_store8:
        movl    4(%esp), %ecx
        movl    8(%esp), %eax
.Lstore8:
        movb    %al, (%ecx)
        xorl    %eax, %eax
        ret

        .globl  _krix_guarded_store16
        .def    _krix_guarded_store16; .scl 2; .type 32; .endef
_krix_guarded_store16:
        movl    4(%esp), %ecx
        movl    8(%esp), %eax
.Lstore16:
        movw    %ax, (%ecx)
        xorl    %eax, %eax
        ret

        .globl  _krix_guarded_store32
        .def    _krix_guarded_store32; .scl 2; .type 32; .endef
_krix_guarded_store32:
        movl    4(%esp), %ecx
        movl    8(%esp), %eax
.Lstore32:
        movl    %eax, (%ecx)
        xorl    %eax, %eax
        ret

.Lstore_failed:
        movl    $1, %eax
        ret

/* Stack after the push: saved EDI, return address, address +8, value +12, count +16. */
        .globl  _krix_guarded_fill
        .def    _krix_guarded_fill; .scl 2; .type 32; .endef
_krix_guarded_fill:
        pushl   %edi
        movl    8(%esp), %ecx           /* probe cursor */
        movl    16(%esp), %edx          /* bytes from the cursor to the end */
        testl   %edx, %edx
        jz      3f
1:
.Lprobe:
        lock orb $0, (%ecx)
        movl    %ecx, %eax
        andl    $0xFFF, %eax
        negl    %eax
        addl    $0x1000, %eax           /* bytes from the cursor to the next page */
        cmpl    %eax, %edx
        jbe     2f
        subl    %eax, %edx
        addl    %eax, %ecx
        jmp     1b
2:      movl    8(%esp), %edi
        movl    16(%esp), %ecx
        movzbl  12(%esp), %eax
.Lfill:
        rep stosb
3:      xorl    %eax, %eax
        popl    %edi
        ret
.Lprobe_failed:
        movl    16(%esp), %eax
        popl    %edi
        ret
.Lfill_failed:
        movl    %ecx, %eax              /* rep stosb counts ECX down to the faulting byte */
        popl    %edi
        ret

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

/* { faulting instruction, recovery point } pairs, ended by a zero pair. */
        .section .rdata,"dr"
        .p2align 2
        .globl  _krix_guarded_sites
_krix_guarded_sites:
        .long   .Lload8, .Lload_failed
        .long   .Lload16, .Lload_failed
        .long   .Lload32, .Lload_failed
        .long   .Lstore8, .Lstore_failed
        .long   .Lstore16, .Lstore_failed
        .long   .Lstore32, .Lstore_failed
        .long   .Lprobe, .Lprobe_failed
        .long   .Lfill, .Lfill_failed
        .long   .Lcopy, .Lcopy_failed
        .long   0, 0
