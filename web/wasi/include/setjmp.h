/* setjmp and longjmp for WebAssembly, which wasi-libc of this age lacks:
   with -mllvm -wasm-enable-sjlj clang turns each setjmp into a call of
   saveSetjmp and each longjmp into __wasm_longjmp, which throws
   (wasi_setjmp.c). The buffer holds the setjmp's number. */
#ifndef VL_DREN_WASI_SETJMP_H
#define VL_DREN_WASI_SETJMP_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long jmp_buf[2];

int setjmp(jmp_buf) __attribute__((returns_twice));
_Noreturn void longjmp(jmp_buf, int);

#ifdef __cplusplus
}
#endif

#endif
