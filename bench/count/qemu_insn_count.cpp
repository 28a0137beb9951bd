// A plugin for qemu-user that counts the guest instructions a run executes, exactly and
// deterministically: every translated block adds its number of instructions to one counter
// each time it begins. Written for a single-threaded guest (the frame counter); the count is
// written at the end of the run to the file named by the plugin's argument:
//
//   qemu-arm -plugin libqemu_insn_count.so,out=FILE PROGRAM ARGS...
//
// The few entries of qemu's plugin interface it uses are declared here, as qemu 7.2 exports
// them (interface version 1), so that no qemu headers are needed to build it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {

using qemu_plugin_id_t = uint64_t;
struct qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
using qemu_plugin_udata_cb_t = void (*)(qemu_plugin_id_t id, void *userdata);
using qemu_plugin_vcpu_tb_trans_cb_t = void (*)(qemu_plugin_id_t id, qemu_plugin_tb *tb);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(qemu_plugin_tb *tb, qemu_plugin_op op, void *ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb *tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);

__attribute__((visibility("default"))) extern const int qemu_plugin_version;
__attribute__((visibility("default"))) int
qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv);

} // extern "C"

const int qemu_plugin_version = 1;

namespace {

uint64_t g_insns = 0;
std::string g_out;

void on_translate(qemu_plugin_id_t, qemu_plugin_tb *tb) {
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &g_insns,
                                             qemu_plugin_tb_n_insns(tb));
}

void on_exit(qemu_plugin_id_t, void *) {
    if (FILE *f = std::fopen(g_out.c_str(), "w")) {
        std::fprintf(f, "%llu\n", static_cast<unsigned long long>(g_insns));
        std::fclose(f);
    }
}

} // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *, int argc, char **argv) {
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], "out=", 4) == 0) g_out = argv[i] + 4;
    if (g_out.empty()) {
        std::fprintf(stderr, "qemu_insn_count: give the count's file as out=FILE\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
    return 0;
}
