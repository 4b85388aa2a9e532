/* The runtime of setjmp and longjmp over WebAssembly's exception handling,
   for the calls clang 16 makes with -mllvm -wasm-enable-sjlj (wasi-libc of
   this age has none). A function that calls setjmp keeps a table of its
   setjmps' numbers and labels; longjmp throws the buffer and the value with
   the tag __c_longjmp, and each function with such a table catches it,
   looks the buffer's number up in its table and either goes on at the label
   or throws it on. The module has one thread. */
#include <stdint.h>
#include <stdlib.h>

struct SetjmpEntry {
    uintptr_t id;
    uint32_t label;
};

static uint32_t tempRet0;
static uintptr_t lastSetjmp;

uint32_t getTempRet0(void)
{
    return tempRet0;
}

void setTempRet0(uint32_t value)
{
    tempRet0 = value;
}

/* Numbers the setjmp of env and notes its label; returns the table, grown
   when full, and its size in tempRet0. The table ends at an id of 0. */
struct SetjmpEntry* saveSetjmp(uintptr_t* env, uint32_t label, struct SetjmpEntry* table, uint32_t size)
{
    *env = ++lastSetjmp;
    for (uint32_t i = 0; i < size; ++i) {
        if (table[i].id == 0) {
            table[i].id = *env;
            table[i].label = label;
            table[i + 1].id = 0;
            tempRet0 = size;
            return table;
        }
    }
    size *= 2;
    table = realloc(table, sizeof *table * (size + 1));
    if (table == NULL) {
        __builtin_trap();
    }
    return saveSetjmp(env, label, table, size);
}

/* The label of the setjmp numbered id in this table, 0 if it is not here. */
uint32_t testSetjmp(uintptr_t id, const struct SetjmpEntry* table, uint32_t size)
{
    for (uint32_t i = 0; i < size && table[i].id != 0; ++i) {
        if (table[i].id == id) {
            return table[i].label;
        }
    }
    return 0;
}

struct LongjmpArguments {
    void* env;
    int value;
};

static struct LongjmpArguments longjmpArguments;

void __wasm_longjmp(void* env, int value)
{
    longjmpArguments.env = env;
    longjmpArguments.value = value;
    __builtin_wasm_throw(1, &longjmpArguments);
}
