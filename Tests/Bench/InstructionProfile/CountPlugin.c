/* A QEMU TCG plugin that counts the guest instructions a run executes, per translated block:
 * at exit it writes "address instructions executions" a line for every block that ran, to the
 * file given as out=FILE. Instructions executed, not time: a halted processor counts nothing.
 *
 * The declarations are the few the plugin uses of QEMU's documented plugin interface (API
 * version 1, QEMU 7.2), written here since Debian packages no header for it. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
typedef struct {
  const char *target_name;
  struct {
    int min;
    int cur;
  } version;
  bool system_emulation;
  union {
    struct {
      int smp_vcpus;
      int max_vcpus;
    } system;
  };
} qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op, void *ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);

QEMU_PLUGIN_EXPORT int qemu_plugin_version = 1;

/* One record for every translation: a block translated again counts in a record of its own, and
 * the reader adds them up by address. One processor, so the inline adds need no atomics. */
struct block {
  uint64_t address;
  uint64_t instructions;
  uint64_t executions;
  struct block *next;
};
static struct block *blocks;
static const char *output;
static bool failed;

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  struct block *block = calloc(1, sizeof *block);
  if (block == NULL) {
    failed = true;
    return;
  }
  block->address = qemu_plugin_tb_vaddr(tb);
  block->instructions = qemu_plugin_tb_n_insns(tb);
  block->next = blocks;
  blocks = block;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &block->executions, 1);
}

static void finished(qemu_plugin_id_t id, void *userdata) {
  (void)id;
  (void)userdata;
  FILE *file = fopen(output, "w");
  if (file == NULL) {
    fprintf(stderr, "CountPlugin: cannot write %s\n", output);
    return;
  }
  /* A lost block would make every figure short: the file then says so and holds no count. */
  if (failed) {
    fprintf(file, "incomplete: out of memory\n");
  } else {
    for (struct block *block = blocks; block != NULL; block = block->next) {
      if (block->executions != 0) {
        fprintf(file, "%llx %llu %llu\n", (unsigned long long)block->address, (unsigned long long)block->instructions,
                (unsigned long long)block->executions);
      }
    }
  }
  if (fclose(file) != 0) {
    fprintf(stderr, "CountPlugin: cannot write %s\n", output);
  }
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
  (void)info;
  for (int index = 0; index < argc; index++) {
    if (strncmp(argv[index], "out=", 4) == 0) {
      output = argv[index] + 4;
    }
  }
  if (output == NULL || *output == '\0') {
    fprintf(stderr, "CountPlugin: needs out=FILE\n");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
  qemu_plugin_register_atexit_cb(id, finished, NULL);
  return 0;
}
