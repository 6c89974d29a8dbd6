// Where the dataframe-question library's generated code runs: never in this
// process, and never with more than the operating system lets a sandbox have.
// Each execution is the runner (_dataframe_code_runner.py, shipped next to
// this module) started by bubblewrap as the first process of its own PID,
// network, IPC and UTS namespaces: the interpreter, its libraries and the
// system's shared libraries are mounted read-only, a fresh work folder is the
// only writable place, every capability is dropped (root becomes an
// unprivileged user), a seccomp filter refuses the kernel's administrative,
// debugging and namespace calls, and the runner adds one refusing exec and
// sets the resource limits. When the run ends, by itself or stopped, every
// process it started ends with it. Only JSON comes back. A machine where this
// cannot be set up does not run the code at all.
#include "ask_responder/llm_answering/answering_support.hpp"
#include "ask_responder/llm_answering/llm_answering.hpp"
#include "common/bindings.hpp"
#include "common/finally.hpp"

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ar {
namespace {

using namespace answering;


constexpr long kCpuSeconds = 60;
constexpr double kWallSeconds = 120;
constexpr long long kFileBytes = 64LL << 20;
constexpr long long kMemoryBytes = 4LL << 30;
constexpr long long kResultBytes = 64LL << 20;
// Per user: the runner's own threads are a handful. When the product runs as
// root the sandbox runs as "nobody", whose processes all count.
constexpr long kProcesses = 64;
constexpr long kOpenFiles = 256;
// The runner's exit when its isolation could not be set up.
constexpr int kIsolationFailed = 3;
constexpr long kNobody = 65534;

#if defined(__linux__) && defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__linux__) && defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

#if defined(__linux__)
// Calls no dataframe code needs and that reach into the kernel's
// administration, other processes, or new namespaces and mounts.
std::vector<std::uint32_t> refused_calls(bool exec_too) {
    std::vector<std::uint32_t> calls = {
        __NR_ptrace, __NR_process_vm_readv, __NR_process_vm_writev, __NR_keyctl, __NR_add_key, __NR_request_key,
        __NR_mount, __NR_umount2, __NR_pivot_root, __NR_chroot, __NR_unshare, __NR_setns, __NR_bpf,
        __NR_perf_event_open, __NR_userfaultfd, __NR_kexec_load, __NR_init_module, __NR_finit_module,
        __NR_delete_module, __NR_reboot, __NR_swapon, __NR_swapoff, __NR_acct, __NR_quotactl,
        __NR_open_by_handle_at, __NR_name_to_handle_at, __NR_syslog, __NR_fanotify_init, __NR_vhangup,
#ifdef __NR_kexec_file_load
        __NR_kexec_file_load,
#endif
#ifdef __NR_uselib
        __NR_uselib,
#endif
#ifdef __NR_io_uring_setup
        __NR_io_uring_setup, __NR_io_uring_enter, __NR_io_uring_register,
#endif
#ifdef __NR_fsopen
        __NR_fsopen, __NR_fsconfig, __NR_fsmount, __NR_fspick, __NR_move_mount, __NR_open_tree,
#endif
#ifdef __NR_mount_setattr
        __NR_mount_setattr,
#endif
    };
    if (exec_too) {
        calls.push_back(__NR_execve);
        calls.push_back(__NR_execveat);
    }
    return calls;
}

// A classic BPF program for seccomp, as the bytes of its struct sock_filter
// array: another architecture's calls kill the process, the calls above fail
// with EPERM, clone with a namespace flag too, and clone3 (whose flags a
// filter cannot read) reports ENOSYS, so the C library falls back to clone.
// Empty where the architecture is not known here.
py::bytes seccomp_program(bool exec_too) {
    if (kAuditArch == 0) return py::bytes("");
    std::vector<sock_filter> program;
    auto stmt = [&](std::uint16_t code, std::uint32_t k) { program.push_back(BPF_STMT(code, k)); };
    auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
        program.push_back(BPF_JUMP(code, k, jt, jf));
    };
    const std::uint32_t refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    // The x32 calls share the architecture value.
    jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1);
    stmt(BPF_RET | BPF_K, refuse);
#endif
    for (std::uint32_t call : refused_calls(exec_too)) {
        jump(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1);
        stmt(BPF_RET | BPF_K, refuse);
    }
#ifdef __NR_clone3
    jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
#endif
    const std::uint32_t namespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                     CLONE_NEWNET | CLONE_NEWCGROUP;
    jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3);
    // The flags' low word (both architectures are little-endian).
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]));
    jump(BPF_JMP | BPF_JSET | BPF_K, namespaces, 0, 1);
    stmt(BPF_RET | BPF_K, refuse);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return py::bytes(reinterpret_cast<const char*>(program.data()), program.size() * sizeof(sock_filter));
}
#else
py::bytes seccomp_program(bool) { return py::bytes(""); }
#endif

py::handle os_path() { return zv::lib::os_path(); }

[[noreturn]] void fail(const std::string& message) {
    py::object error = zv::lib::pandasai_exceptions().attr("CodeExecutionError");
    PyErr_SetObject(error.ptr(), py::str(message).ptr());
    throw py::error_already_set();
}

py::dict scrubbed_environment(py::handle work) {
    py::handle path = zv::lib::os_path();
    py::dict env;
    env["PATH"] = zv::lib::os_module().attr("defpath");
    env["HOME"] = work;
    env["TMPDIR"] = work;
    env["MPLCONFIGDIR"] = path.attr("join")(work, ".matplotlib");
    env["MPLBACKEND"] = "Agg";
    env["LANG"] = "C.UTF-8";
    env["LC_ALL"] = "C.UTF-8";
    env["SCARF_NO_ANALYTICS"] = "true";
    env["DO_NOT_TRACK"] = "true";
    env["OMP_NUM_THREADS"] = "1";
    env["OPENBLAS_NUM_THREADS"] = "1";
    return env;
}

// The chart a run made, checked to be a PNG image, kept in the charts folder.
py::object keep_chart(py::object self, py::handle data) {
    py::bytes image = zv::lib::base64_decode()(data);
    std::string bytes = image;
    if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) != 0) fail("the generated chart is not a PNG image");
    py::object folder = self.attr("_charts_path");
    zv::lib::os_module().attr("makedirs")(folder, "exist_ok"_a = true);
    py::object target = os_path().attr("join")(
        folder, py::str("chart_") + zv::lib::uuid4()().attr("hex") + py::str(".png"));
    py::object fh = builtin("open")(target, "wb");
    with_context(fh, [&](py::object file) { file.attr("write")(image); });
    return target;
}

py::object decode(py::object self, py::handle encoded) {
    py::object kind = encoded[py::str("kind")];
    if (zv::eq(kind, py::str("dataframe"))) {
        return zv::lib::pandas_read_json()(zv::lib::string_io()(encoded[py::str("json")]), "orient"_a = "split");
    }
    if (zv::eq(kind, py::str("png"))) return keep_chart(self, encoded[py::str("data")]);
    return encoded[py::str("value")];
}

[[noreturn]] void refuse(const std::string& why) {
    fail("the generated code cannot run isolated on this machine (" + why + "), so it is not run");
}

bool inside(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// What the sandbox mounts read-only: the runner, the interpreter's prefixes,
// its library folders and those the runner's libraries were found in, each at
// its real path; a path reached through a symbolic link gets the link.
struct Mounts {
    std::vector<std::string> roots;
    std::vector<std::pair<std::string, std::string>> links;  // (target, link)

    void add(py::handle path) {
        if (path.is_none() || !zv::truthy(path)) return;
        py::object absolute = os_path().attr("abspath")(path);
        if (!zv::truthy(os_path().attr("exists")(absolute))) return;
        std::string real = os_path().attr("realpath")(absolute).cast<std::string>();
        std::string given = absolute.cast<std::string>();
        // Never the whole file system, whatever a prefix says.
        if (real == "/") return;
        roots.push_back(real);
        if (given != real) links.emplace_back(real, given);
    }

    // Outermost folders only, parents first.
    void settle() {
        std::sort(roots.begin(), roots.end());
        roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
        std::vector<std::string> kept;
        for (const std::string& root : roots) {
            if (!std::any_of(kept.begin(), kept.end(), [&](const std::string& outer) { return inside(root, outer); }))
                kept.push_back(root);
        }
        roots = kept;
        std::vector<std::pair<std::string, std::string>> kept_links;
        for (const auto& link : links) {
            if (!covered(link.second)) kept_links.push_back(link);
        }
        links = kept_links;
    }

    bool covered(const std::string& path) const {
        return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) { return inside(path, root); });
    }
};

Mounts library_mounts(py::handle runner) {
    py::handle sys = zv::lib::sys_module();
    Mounts mounts;
    mounts.add(runner);
    for (const char* name : {"base_prefix", "prefix", "base_exec_prefix", "exec_prefix"}) mounts.add(sys.attr(name));
    mounts.add(os_path().attr("realpath")(sys.attr("executable")));
    py::dict paths = zv::lib::sysconfig_paths()();
    for (const char* key : {"stdlib", "platstdlib", "purelib", "platlib"}) {
        if (paths.contains(key)) mounts.add(paths[key]);
    }
    py::handle find_spec = zv::lib::find_spec();
    for (const char* library : {"numpy", "pandas", "matplotlib", "duckdb", "sqlglot"}) {
        py::object spec = find_spec(library);
        if (spec.is_none() || spec.attr("origin").is_none()) continue;
        mounts.add(os_path().attr("dirname")(os_path().attr("dirname")(spec.attr("origin"))));
    }
    mounts.settle();
    return mounts;
}

// The runner's import path: the host's, less every folder the sandbox does not mount.
py::list sandbox_sys_path(const Mounts& mounts) {
    py::list kept;
    for (py::handle entry : zv::lib::sys_module().attr("path")) {
        if (!zv::is_str(entry) || !zv::truthy(entry)) continue;
        py::object real = os_path().attr("realpath")(entry);
        if (mounts.covered(real.cast<std::string>())) kept.append(real);
    }
    return kept;
}

void add(py::list& command, std::initializer_list<py::object> items) {
    for (const py::object& item : items) command.append(item);
}
void add(py::list& command, std::initializer_list<std::string> items) {
    for (const std::string& item : items) command.append(py::str(item));
}

py::list bwrap_command(py::handle bwrap, bool as_root, py::handle work, int seccomp_fd, py::handle runner,
                       const Mounts& mounts) {
    py::list command;
    command.append(bwrap);
    // No user namespace when root: its root would still be the host's root
    // for every file; the runner becomes "nobody" instead.
    add(command, {"--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-cgroup-try"});
    if (!as_root) add(command, {"--unshare-user"});
    add(command, {"--die-with-parent", "--new-session", "--as-pid-1", "--cap-drop", "ALL"});
    if (as_root) add(command, {"--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID"});

    std::vector<std::pair<std::string, std::string>> system_links;
    std::vector<std::string> system_dirs;
    for (const char* path : {"/lib", "/lib64", "/lib32", "/libx32", "/usr/lib", "/usr/lib64", "/usr/lib32"}) {
        if (mounts.covered(path)) continue;
        if (zv::truthy(os_path().attr("islink")(path))) {
            system_links.emplace_back(zv::lib::os_module().attr("readlink")(path).cast<std::string>(), path);
        } else if (zv::truthy(os_path().attr("isdir")(path))) {
            system_dirs.push_back(path);
        }
    }
    const std::string loader_cache = "/etc/ld.so.cache";
    bool with_cache = zv::truthy(os_path().attr("isfile")(loader_cache));
    std::string work_path = py::str(work).cast<std::string>();

    // Every folder on the way to a mount, searchable by the unprivileged user
    // (bubblewrap would make them private to root).
    std::vector<std::string> destinations = mounts.roots;
    destinations.insert(destinations.end(), system_dirs.begin(), system_dirs.end());
    for (const auto& link : mounts.links) destinations.push_back(link.second);
    if (with_cache) destinations.push_back(loader_cache);
    destinations.push_back(work_path);
    std::set<std::string> folders;
    for (const std::string& destination : destinations) {
        for (std::size_t at = destination.find('/', 1); at != std::string::npos; at = destination.find('/', at + 1)) {
            std::string folder = destination.substr(0, at);
            if (!mounts.covered(folder)) folders.insert(folder);
        }
    }
    for (const std::string& folder : folders) add(command, {"--perms", "0755", "--dir", folder});
    for (const std::string& root : mounts.roots) add(command, {"--ro-bind", root, root});
    for (const std::string& dir : system_dirs) add(command, {"--ro-bind", dir, dir});
    for (const auto& link : mounts.links) add(command, {"--symlink", link.first, link.second});
    for (const auto& link : system_links) add(command, {"--symlink", link.first, link.second});
    if (with_cache) add(command, {"--ro-bind", loader_cache, loader_cache});
    add(command, {"--proc", "/proc", "--dev", "/dev"});
    add(command, {"--bind", work_path, work_path, "--remount-ro", "/", "--seccomp", std::to_string(seccomp_fd)});
    add(command, {py::str("--"), zv::lib::sys_module().attr("executable"), py::str("-I"),
                  py::reinterpret_borrow<py::object>(runner)});
    return command;
}

// What the run left in its work folder, read back as the library expects it:
// a value, a typed value, or the error the run reported.
py::object read_result(py::object self, py::handle work, py::handle completed, py::handle text) {
    py::object result_path = os_path().attr("join")(work, "result.json");
    if (!zv::truthy(os_path().attr("isfile")(result_path)) || os_path().attr("islink")(result_path).cast<bool>()) {
        bool isolation = zv::eq(completed.attr("returncode"), py::int_(kIsolationFailed)) ||
                         zv::truthy(text.attr("startswith")("bwrap:"));
        if (isolation) refuse(zv::str(text.attr("strip")()));
        fail("the generated code stopped without a result (exit " + zv::str(completed.attr("returncode")) + "): " +
             zv::str(text));
    }
    if (zv::gt(os_path().attr("getsize")(result_path), py::int_(kResultBytes)))
        fail("the generated code's result is too large");
    py::object fh = builtin("open")(result_path, "r", "encoding"_a = "utf-8");
    py::object out;
    with_context(fh, [&](py::object file) { out = zv::lib::json_load()(file); });
    if (!PyDict_Check(out.ptr())) fail("the generated code gave no readable result");
    py::object status = out.attr("get")("status");
    if (zv::eq(status, py::str("error"))) {
        fail("Code execution failed: " + zv::str(out.attr("get")("error")) + "\n" + zv::str(out.attr("get")("traceback", "")));
    }
    if (zv::eq(status, py::str("no_result"))) {
        py::object error = zv::lib::pandasai_exceptions().attr("NoResultFoundError");
        PyErr_SetObject(error.ptr(),
                        py::str("No result was returned from the code execution. Please return the result in "
                                "dictionary format, for example: result = {'type': ..., 'value': ...}")
                            .ptr());
        throw py::error_already_set();
    }
    if (zv::eq(status, py::str("raw"))) return decode(self, out[py::str("value")]);
    py::dict typed;
    typed["type"] = out[py::str("type")];
    typed["value"] = decode(self, out[py::str("value")]);
    return typed;
}

// Who the sandbox runs as: the caller, or "nobody" when the caller is root.
struct SandboxUser {
    bool as_root;
    py::object uid, gid;
};

SandboxUser sandbox_user(py::handle os) {
    SandboxUser user{zv::eq(os.attr("geteuid")(), py::int_(0)), os.attr("getuid")(), os.attr("getgid")()};
    if (!user.as_root) return user;
    user.uid = py::int_(kNobody);
    user.gid = py::int_(kNobody);
    try {
        py::object nobody = zv::lib::user_by_name()("nobody");
        user.uid = nobody.attr("pw_uid");
        user.gid = nobody.attr("pw_gid");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
    }
    return user;
}

py::dict resource_limits() {
    py::dict limits;
    limits["RLIMIT_CPU"] = kCpuSeconds;
    limits["RLIMIT_FSIZE"] = kFileBytes;
    limits["RLIMIT_AS"] = kMemoryBytes;
    limits["RLIMIT_NPROC"] = kProcesses;
    limits["RLIMIT_NOFILE"] = kOpenFiles;
    limits["RLIMIT_CORE"] = 0;
    return limits;
}

py::object run_generated_code(py::object self, py::object code, py::object /*environment*/) {
    py::handle sys = zv::lib::sys_module();
    py::handle os = zv::lib::os_module();
    py::object executable = sys.attr("executable");
    if (!zv::truthy(executable) || !zv::truthy(os_path().attr("isfile")(executable)))
        fail("no interpreter is available to run the generated code apart");
    py::object bwrap = zv::lib::shutil_module().attr("which")("bwrap");
    if (bwrap.is_none()) refuse("bubblewrap, the bwrap program, is not installed");
    py::bytes base_filter = seccomp_program(false);
    if (py::len(base_filter) == 0) refuse("no seccomp filter is known for this processor");
    py::object module_file = sys.attr("modules")[self.attr("__class__").attr("__module__")].attr("__file__");
    py::object runner = os_path().attr("join")(os_path().attr("dirname")(module_file), "_dataframe_code_runner.py");
    if (!zv::truthy(os_path().attr("isfile")(runner))) refuse("the code runner is missing");

    SandboxUser user = sandbox_user(os);
    py::list tables;
    for (py::handle table : self.attr("_tables")) {
        tables.append(py::make_tuple(table.attr("schema").attr("name"), zv::lib::dataframe()(table)));
    }
    Mounts mounts = library_mounts(runner);
    py::dict limits = resource_limits();

    py::object work =
        os_path().attr("realpath")(zv::lib::tempfile_module().attr("mkdtemp")("prefix"_a = "zorvane-dataframe-code-"));
    // The filter's pipe for bubblewrap; the pipe whose closing (by us, or by
    // the kernel when this process dies) ends the sandbox.
    int filter_read = -1, host_read = -1, host_write = -1;
    auto close_fd = [&](int& fd) {
        if (fd < 0) return;
        try {
            os.attr("close")(fd);
        } catch (py::error_already_set&) {
        }
        fd = -1;
    };
    auto clean_up = [&] {
        close_fd(filter_read);
        close_fd(host_read);
        close_fd(host_write);
        zv::lib::shutil_module().attr("rmtree")(work, "ignore_errors"_a = true);
    };
    auto run = [&]() -> py::object {
        if (user.as_root) os.attr("chown")(work, user.uid, user.gid);
        py::dict settings;
        settings["uid"] = user.uid;
        settings["gid"] = user.gid;
        settings["exec_filter"] = seccomp_program(true);
        settings["limits"] = limits;
        settings["work"] = work;
        settings["sys_path"] = sandbox_sys_path(mounts);
        settings["code"] = code;
        settings["tables"] = zv::lib::pickle_dumps()(tables);

        py::tuple pipe = os.attr("pipe")();
        filter_read = pipe[0].cast<int>();
        zv::finally([&] { os.attr("write")(pipe[1], base_filter); }, [&] { os.attr("close")(pipe[1]); });
        py::tuple host_pipe = os.attr("pipe")();
        host_read = host_pipe[0].cast<int>();
        host_write = host_pipe[1].cast<int>();
        settings["host_fd"] = host_read;

        py::handle subprocess = zv::lib::subprocess_module();
        py::list command = bwrap_command(bwrap, user.as_root, work, filter_read, runner, mounts);
        py::object completed;
        // A file, not a pipe: what the code writes there is bounded by its file size limit.
        py::object errors = zv::lib::tempfile_module().attr("TemporaryFile")();
        py::object text;
        with_context(errors, [&](py::object err) {
            try {
                completed = subprocess.attr("run")(
                    command, "input"_a = zv::lib::pickle_dumps()(settings), "stdout"_a = subprocess.attr("DEVNULL"),
                    "stderr"_a = err, "env"_a = scrubbed_environment(work), "timeout"_a = kWallSeconds,
                    "close_fds"_a = true, "pass_fds"_a = py::make_tuple(filter_read, host_read));
            } catch (py::error_already_set& e) {
                if (!e.matches(subprocess.attr("TimeoutExpired").ptr())) throw;
                close_fd(host_write);
                fail("the generated code ran too long and was stopped");
            }
            py::object end = err.attr("seek")(0, 2);
            err.attr("seek")(builtin("max")(end - py::int_(2000), 0));
            text = err.attr("read")().attr("decode")("utf-8", "replace");
        });
        return read_result(self, work, completed, text);
    };
    return zv::finally(run, clean_up);
}

}  // namespace

py::object make_dataframe_code_sandbox_class(py::handle module_name, py::handle sandbox_base) {
    py::dict ns;
    ns["__module__"] = module_name;
    ns["__doc__"] = "Runs the dataframe library's generated code in an isolated sandbox of its own.";
    py::object cls = builtin("type")("_DataframeCodeSandbox", py::make_tuple(sandbox_base), ns);
    py::object base = py::reinterpret_borrow<py::object>(sandbox_base);
    cls.attr("__init__") = zv::python_signature(
        py::cpp_function([base](py::object self, py::object tables, py::object charts_path) {
            base.attr("__init__")(self);
            self.attr("_tables") = py::list(tables);
            self.attr("_charts_path") = charts_path;
        }),
        "__init__", "self, tables, charts_path", "self, tables, charts_path", py::dict(), module_name);
    cls.attr("start") = zv::python_signature(py::cpp_function([](py::object self) { self.attr("_started") = true; }),
                                             "start", "self", "self", py::dict(), module_name);
    cls.attr("stop") = zv::python_signature(py::cpp_function([](py::object self) { self.attr("_started") = false; }),
                                            "stop", "self", "self", py::dict(), module_name);
    cls.attr("_exec_code") = zv::python_signature(py::cpp_function(&run_generated_code), "_exec_code",
                                                  "self, code, environment", "self, code, environment", py::dict(),
                                                  module_name);
    return cls;
}

}  // namespace ar
