// Which register file the kernels' blocks are shaped for: x86-64's (sixteen
// vector registers, thirty-two with AVX-512) or 32-bit x86's (eight). The
// tests also build 32-bit x86's shapes for x86-64 (HANN_SHAPES_OF_X86_32), so
// that those blocks run, with every instruction set the processor has,
// where 32-bit code itself cannot (under an emulator without AVX-512).
#ifndef HANN_REGISTER_SHAPES_H
#define HANN_REGISTER_SHAPES_H

#if defined(__i386__) || (defined(__x86_64__) && defined(HANN_SHAPES_OF_X86_32))
#define HANN_X86_32_SHAPES 1
#else
#define HANN_X86_32_SHAPES 0
#endif

#endif  // HANN_REGISTER_SHAPES_H
