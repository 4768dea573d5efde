/*
 * void __cdecl krix_native_call(NativeCall* call)
 *
 * Pushes call->count 32-bit words from call->args, each on top of the previous one (so
 * the last word in the script's code ends up nearest the return address and is the
 * callee's first parameter), loads ECX with call->self and calls call->target.
 *
 * Stack: the callee may pop its own arguments (stdcall, thiscall) or leave them
 * (cdecl), and a script's pop count may be wrong. None of that matters here: ESP is
 * put back from EBP after the call, so we return with the stack exactly as it was.
 * EBX, ESI, EDI and EBP are callee-saved in every x86 convention the host uses; EBX
 * holds `call` across the callee and EDI the x87 stack-top field from before the call.
 *
 * A target whose first instruction cannot be fetched (released, no execute right, a
 * guard page) faults before anything runs, with EIP = EAX = the target and [ESP] =
 * the return address .Lreturned: the fault guard recognises that (see the call-site
 * table at the end) and resumes at .Lfetch_failed, which sets
 * call->fetchFailed and returns as after a call that returned 0. EBX and EBP are
 * still ours there, as the callee has not run.
 *
 * x87: a function returning a float leaves it in ST(0). Whatever the callee pushed is
 * popped again here -- the first value into call->fpuResult at full 80-bit width, any
 * extra ones discarded -- so no x87 register is left occupied behind the host's back.
 */
        .text
        .globl  _krix_native_call
        .def    _krix_native_call; .scl 2; .type 32; .endef
_krix_native_call:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    8(%ebp), %ebx           /* call */
        movl    8(%ebx), %esi           /* args */
        movl    12(%ebx), %ecx          /* count */
        xorl    %edx, %edx
1:      cmpl    %ecx, %edx              /* signed: a negative count pushes nothing */
        jge     2f
        pushl   (%esi,%edx,4)
        incl    %edx
        jmp     1b
2:      fnstsw  %ax
        movzwl  %ax, %edi
        andl    $0x3800, %edi           /* TOP before the call */
        movl    4(%ebx), %ecx           /* this */
        movl    $0, 36(%ebx)
        movl    (%ebx), %eax            /* the target, where the fault guard compares it */
        call    *%eax
.Lreturned:
        movl    %eax, 16(%ebx)
        movl    $0, 20(%ebx)
        fnstsw  %ax
        movzwl  %ax, %eax
        andl    $0x3800, %eax
        movl    %edi, %ecx
        subl    %eax, %ecx              /* (TOP before - TOP after) mod 8 = values pushed */
        shrl    $11, %ecx
        andl    $7, %ecx
        jz      4f
        fstpt   24(%ebx)
        movl    $1, 20(%ebx)
3:      decl    %ecx
        jz      4f
        fstp    %st(0)
        jmp     3b
4:      leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
.Lfetch_failed:
        movl    $1, 36(%ebx)
        movl    $0, 16(%ebx)
        movl    $0, 20(%ebx)
        jmp     4b

/* { return address of a call through EAX, recovery point }: see fault_guard.h. */
        .section .rdata$krix_guard_calls_m,"dr"
        .long   .Lreturned, .Lfetch_failed
