// qemu-icount: counts the guest instructions a program executes under qemu-user, and where they go.
//
//     qemu-arm -L ROOT -plugin libicount.so,out=COUNTS[,prof=PREFIX][,mark=NR] PROGRAM ...
//
// The program marks points of its run with the system call NR (4095 unless mark= names another),
// which Linux and the emulator refuse with ENOSYS, so the program runs unchanged without the plugin:
//
//     syscall(4095, tag, action);
//
// Every mark writes "M <tag> <instructions executed so far>" to COUNTS, the exit "T <total>". The
// count of a mark includes the system call's own instruction, so the difference of two marks is
// exactly what ran after the first up to and including the second. Action 1 starts a profile
// afresh; action 2 writes the profile since then to PREFIX.<tag>.tsv: one line per translated
// block that ran, "<address in hex>\t<instructions>\t<executions>\t<symbol of its first
// instruction, or ?>", by address. Counts are kept per process, not per thread: measure code that
// runs on one thread. scripts/device-cost.sh builds this plugin into the device's build tree.
#define _GNU_SOURCE
#include "plugin_interface.h"

#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

FLOWTALLY_PLUGIN_EXPORT int qemu_plugin_version = FLOWTALLY_PLUGIN_INTERFACE_VERSION;

enum { kZeroProfile = 1, kWriteProfile = 2 };

// One translated block of guest code. The emulator adds to `executions` each time the block is
// entered; a block is translated again after the emulator flushes its cache, so one address may
// have several records.
struct Block {
    uint64_t executions;
    uint64_t address;
    uint64_t instructions;
    char* symbol;  // owned; NULL where the emulator knows no symbol
};

enum { kBlocksPerChunk = 8192 };

// Blocks are never moved: the emulator's generated code holds the address of each counter.
struct Chunk {
    struct Chunk* next;
    size_t used;
    struct Block blocks[kBlocksPerChunk];
};

static struct {
    uint64_t executed;     // instructions of every block entered, added by the generated code
    int64_t mark_call;     // the system call number of a mark
    FILE* out;             // COUNTS
    char* profile_prefix;  // NULL without prof=
    pthread_mutex_t lock;  // guards the chunks and the output
    struct Chunk* chunks;  // the newest first
} g_counter = {.mark_call = 4095, .lock = PTHREAD_MUTEX_INITIALIZER};

static void OutOfMemory(void)
{
    fputs("qemu-icount: out of memory; the counts would be wrong\n", stderr);
    abort();
}

static struct Block* NewBlock(void)
{
    pthread_mutex_lock(&g_counter.lock);
    struct Chunk* chunk = g_counter.chunks;
    if (chunk == NULL || chunk->used == kBlocksPerChunk) {
        chunk = calloc(1, sizeof(struct Chunk));
        if (chunk == NULL)
            OutOfMemory();
        chunk->next = g_counter.chunks;
        g_counter.chunks = chunk;
    }
    struct Block* block = &chunk->blocks[chunk->used++];
    pthread_mutex_unlock(&g_counter.lock);
    return block;
}

static void OnTranslation(qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void)id;
    const size_t instructions = qemu_plugin_tb_n_insns(tb);
    if (instructions == 0)
        return;
    struct Block* block = NewBlock();
    block->address = qemu_plugin_tb_vaddr(tb);
    block->instructions = instructions;
    const char* symbol = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
    if (symbol != NULL && symbol[0] != '\0') {
        block->symbol = strdup(symbol);
        if (block->symbol == NULL)
            OutOfMemory();
    }
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &g_counter.executed, instructions);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &block->executions, 1);
}

static void ZeroProfile(void)
{
    for (struct Chunk* chunk = g_counter.chunks; chunk != NULL; chunk = chunk->next)
        for (size_t i = 0; i < chunk->used; ++i) chunk->blocks[i].executions = 0;
}

static const char* SymbolText(const struct Block* block)
{
    return block->symbol != NULL ? block->symbol : "?";
}

static int CompareBlocks(const void* left, const void* right)
{
    const struct Block* a = *(const struct Block* const*)left;
    const struct Block* b = *(const struct Block* const*)right;
    if (a->address != b->address)
        return a->address < b->address ? -1 : 1;
    return a->instructions < b->instructions ? -1 : a->instructions > b->instructions;
}

// The blocks that ran since the profile was last started, by address (a block translated again
// shows once for each translation).
static void WriteProfile(int64_t tag)
{
    if (g_counter.profile_prefix == NULL) {
        fprintf(stderr, "qemu-icount: mark %" PRId64 " asks for a profile, but no prof= was given\n", tag);
        return;
    }
    size_t count = 0;
    for (struct Chunk* chunk = g_counter.chunks; chunk != NULL; chunk = chunk->next)
        for (size_t i = 0; i < chunk->used; ++i) count += chunk->blocks[i].executions > 0;
    const struct Block** ran = malloc((count > 0 ? count : 1) * sizeof *ran);
    if (ran == NULL)
        OutOfMemory();
    size_t n = 0;
    for (struct Chunk* chunk = g_counter.chunks; chunk != NULL; chunk = chunk->next)
        for (size_t i = 0; i < chunk->used; ++i)
            if (chunk->blocks[i].executions > 0)
                ran[n++] = &chunk->blocks[i];
    qsort(ran, n, sizeof *ran, CompareBlocks);

    char* path = NULL;
    if (asprintf(&path, "%s.%" PRId64 ".tsv", g_counter.profile_prefix, tag) < 0)
        OutOfMemory();
    FILE* file = fopen(path, "w");
    if (file == NULL) {
        fprintf(stderr, "qemu-icount: cannot write the profile %s: %s\n", path, strerror(errno));
    } else {
        for (size_t i = 0; i < n; ++i)
            fprintf(file, "%" PRIx64 "\t%" PRIu64 "\t%" PRIu64 "\t%s\n", ran[i]->address, ran[i]->instructions,
                    ran[i]->executions, SymbolText(ran[i]));
        if (fclose(file) != 0)
            fprintf(stderr, "qemu-icount: cannot write the profile %s: %s\n", path, strerror(errno));
    }
    free(path);
    free(ran);
}

static void OnSyscall(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1, uint64_t a2, uint64_t a3,
                      uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8)
{
    (void)id, (void)vcpu_index, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if (num != g_counter.mark_call)
        return;
    // A 32-bit guest's arguments arrive as its registers' values.
    const int64_t tag = (int32_t)a1;
    const int64_t action = (int32_t)a2;
    pthread_mutex_lock(&g_counter.lock);
    fprintf(g_counter.out, "M %" PRId64 " %" PRIu64 "\n", tag, g_counter.executed);
    fflush(g_counter.out);
    if (action == kZeroProfile)
        ZeroProfile();
    else if (action == kWriteProfile)
        WriteProfile(tag);
    pthread_mutex_unlock(&g_counter.lock);
}

static void OnExit(qemu_plugin_id_t id, void* userdata)
{
    (void)id, (void)userdata;
    pthread_mutex_lock(&g_counter.lock);
    fprintf(g_counter.out, "T %" PRIu64 "\n", g_counter.executed);
    if (fclose(g_counter.out) != 0)
        fprintf(stderr, "qemu-icount: cannot write the counts: %s\n", strerror(errno));
    g_counter.out = NULL;
    while (g_counter.chunks != NULL) {
        struct Chunk* chunk = g_counter.chunks;
        g_counter.chunks = chunk->next;
        for (size_t i = 0; i < chunk->used; ++i) free(chunk->blocks[i].symbol);
        free(chunk);
    }
    free(g_counter.profile_prefix);
    g_counter.profile_prefix = NULL;
    pthread_mutex_unlock(&g_counter.lock);
}

// The value of "name=value" when `argument` has that name, else NULL.
static const char* ValueOf(const char* argument, const char* name)
{
    const size_t length = strlen(name);
    return strncmp(argument, name, length) == 0 && argument[length] == '=' ? argument + length + 1 : NULL;
}

static int Refuse(const char* what, const char* argument)
{
    fprintf(stderr, "qemu-icount: %s '%s' (arguments: out=FILE, prof=PREFIX, mark=NR)\n", what, argument);
    return -1;
}

FLOWTALLY_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv)
{
    (void)info;
    const char* out = NULL;
    for (int i = 0; i < argc; ++i) {
        const char* value;
        if ((value = ValueOf(argv[i], "out")) != NULL && value[0] != '\0') {
            out = value;
        } else if ((value = ValueOf(argv[i], "prof")) != NULL && value[0] != '\0') {
            free(g_counter.profile_prefix);
            g_counter.profile_prefix = strdup(value);
            if (g_counter.profile_prefix == NULL)
                OutOfMemory();
        } else if ((value = ValueOf(argv[i], "mark")) != NULL) {
            char* end = NULL;
            errno = 0;
            const long long call = strtoll(value, &end, 10);
            if (value[0] == '\0' || *end != '\0' || errno != 0 || call < 0)
                return Refuse("not a system call number:", argv[i]);
            g_counter.mark_call = call;
        } else {
            return Refuse("unknown argument", argv[i]);
        }
    }
    if (out == NULL)
        return Refuse("no file for the counts given", "out=");
    g_counter.out = fopen(out, "w");
    if (g_counter.out == NULL) {
        fprintf(stderr, "qemu-icount: cannot write %s: %s\n", out, strerror(errno));
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslation);
    qemu_plugin_register_vcpu_syscall_cb(id, OnSyscall);
    qemu_plugin_register_atexit_cb(id, OnExit, NULL);
    return 0;
}
