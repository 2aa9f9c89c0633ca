#!/usr/bin/env python3
"""Fault-injection sweep over the launcher's whole update pass.

What it proves: whatever single system call of the update pass fails, and
wherever the launcher is killed with SIGKILL, a release lands whole or not
at all, and the next undisturbed start leaves exactly the new release.

How:
  1. An nginx of its own on a free loopback port serves release A, later
     release B (a `current` symlink under the document root is switched).
     B changes a file, keeps one, adds one, changes the zip (an item
     changed, one added, one removed) and the manifest. Each release's
     start scripts append "A:start" / "A:tool" (or "B:...") to the file
     named by KT_SWEEP_MARKER, so the sweep sees which release's programs
     started.
  2. References: A installed undisturbed into an empty work folder
     (snapshot A, kept as the pristine folder every run starts from), and a
     copy of it updated to B undisturbed (snapshot B).
  3. Counting: the A->B update once under `strace -f` tracing the
     write-side calls. strace counts injections per system call and per
     thread, from the thread's first call on, so call N of a thread is
     numbered the same way here. Swept are the calls of the launcher's
     process that touch the work folder (a path, or a descriptor, inside
     it): the dynamic loader's and the libraries' start-up calls all come
     before the first of them and touch nothing there, and later calls
     elsewhere (event-loop wake-ups, standard output) are counted but only
     swept with --all-calls. openat: every open of a path in the work
     folder, read-only ones too.
  4. The sweep: for each such call, from the pristine A folder, the A->B
     update under `strace -f -e inject=SYSCALL:error=ERRNO:when=N`, and
     again with `signal=KILL` in place of the error. Which call strace hit
     is read back from its output; when the run went another way before it
     (the number of event-loop writes varies between runs), N is moved and
     the run repeated. Then the checks:
       exit 0  -> the folder is exactly B, no journal, no staging area;
       exit 1  -> exactly A or exactly B unless a commit journal is present,
                  and no staging area unless a journal is present (an
                  interrupted commit needs what it staged to roll forward);
       killed  -> exactly A or exactly B, or a journal is present;
       exit 2  -> (the run could not start) exactly A, no staging area;
       anything else (another status, another signal, no end within the
       time-out) fails. The programs started must all be of one release
       (none is reported, not failed).
     Then one undisturbed follow-up run: exit 0, exactly B, no staging
     area, no journal, an empty or absent partial-download folder.

"Exactly" compares the work folder's release content file by file: type,
bytes, the target of a symbolic link (not permissions). Not content: the
log (launcher.log, launcher.log.1) and the lock (.kt-lock); the staging
area (.kt-staging), the commit journal (.kt-journal) and the partial
downloads (.kt-partial) are checked on their own as above. Everything else
is content, the record of what was installed (.kt-installed) too.

strace applies when=N to every thread and process it follows: the started
programs' own N-th call fails too (at most they lose their marker line).
Runs differ in the number of event-loop wake-up writes, so a call is found
again by its rank among the calls that touch the work folder.

Errnos injected: ENOSPC for write, pwrite64, openat that writes or creates,
mkdir, mkdirat, ftruncate, link, linkat; EMFILE for read-only openat; EIO
for fsync, fdatasync, syncfs, rename, renameat, renameat2, unlink,
unlinkat.

Exit status: 0 every fault was survived, 1 some failed, 2 the sweep could
not be set up (arguments, reference runs), 77 strace or nginx is missing or
strace cannot trace here (a skipped test).

    tests/launcher/fault_sweep.py --launcher build/release/launcher/ApplicationLauncher --full
    tests/launcher/fault_sweep.py --launcher ... --sample 3 --jobs 2
"""

import argparse
import concurrent.futures
import ctypes
import dataclasses
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

SKIPPED = 77
SETUP_FAILED = 2

WORK_FOLDER_NAME = "Korvane Tessup"
MANIFEST_PATH = "korvane-tessup/apps/update/download.ini"
STAGING = ".kt-staging"
JOURNAL = ".kt-journal"
PARTIAL = ".kt-partial"
# Not release content: the log, the lock, and the launcher's own bookkeeping,
# which is checked on its own.
NOT_CONTENT = {"launcher.log", "launcher.log.1", ".kt-lock", STAGING, JOURNAL, PARTIAL}

SYSCALLS = ["openat", "write", "pwrite64", "fsync", "fdatasync", "syncfs", "rename", "renameat",
            "renameat2", "link", "linkat", "unlink", "unlinkat", "mkdir", "mkdirat", "ftruncate"]
ERRNO = {"write": "ENOSPC", "pwrite64": "ENOSPC", "mkdir": "ENOSPC", "mkdirat": "ENOSPC",
         "ftruncate": "ENOSPC", "link": "ENOSPC", "linkat": "ENOSPC",
         "fsync": "EIO", "fdatasync": "EIO", "syncfs": "EIO", "rename": "EIO", "renameat": "EIO",
         "renameat2": "EIO", "unlink": "EIO", "unlinkat": "EIO"}
OPEN_WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_TMPFILE", "O_APPEND")
# Traced besides the swept call so that threads and child processes can be told apart.
PROCESS_CALLS = ["clone", "clone3", "fork", "vfork"]

RELEASE_A_TIME = 1704103200  # Mon, 01 Jan 2024 10:00:00 GMT
RELEASE_B_TIME = 1706781600  # Thu, 01 Feb 2024 10:00:00 GMT
MODES = ("error", "kill")


class SetupError(Exception):
    """The sweep cannot run: reported, exit status 2."""


class Skip(Exception):
    """A tool the sweep needs is missing: exit status 77."""


# --------------------------------------------------------------------------
# Processes: every child runs in a session of its own, so a time-out or an
# interrupt ends it with whatever it started, by its process group.

_running = set()
_running_lock = threading.Lock()
_stopping = threading.Event()


class Stopped(Exception):
    """The sweep is being stopped: no new process starts."""


def _kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def kill_all_running():
    with _running_lock:
        _stopping.set()
        procs = list(_running)
    for proc in procs:
        _kill_group(proc)


def run_process(argv, env, timeout, stdout_path, cwd=None):
    """Runs argv; returns (returncode, timed_out)."""
    with _running_lock:
        if _stopping.is_set():
            raise Stopped()
        with open(stdout_path, "wb") as out:
            proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        _running.add(proc)
    try:
        try:
            return proc.wait(timeout=timeout), False
        except subprocess.TimeoutExpired:
            _kill_group(proc)
            proc.wait()
            return proc.returncode, True
    finally:
        with _running_lock:
            _running.discard(proc)


def _die_with_parent():
    # Only for nginx, started before any worker thread exists: it must not
    # outlive a sweep that was killed.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except Exception:
        pass


# --------------------------------------------------------------------------
# The update server

def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_program():
    return shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)


class Nginx:
    """nginx in the foreground, one process, unprivileged, everything it
    writes in folder; serves docroot with HTTP/1.1 keep-alive."""

    def __init__(self, folder, docroot):
        self.folder, self.docroot = folder, docroot
        self.proc = None
        self.port = None

    def start(self):
        os.makedirs(os.path.join(self.folder, "tmp"), exist_ok=True)
        failure = ""
        for _ in range(5):  # the port may be taken between choosing and binding it
            self.port = free_loopback_port()
            self._write_config()
            if self._start_once():
                return
            failure = self._read("error.log") + self._read("nginx.out")
        raise SetupError("nginx did not start: " + failure)

    def _write_config(self):
        d = self.folder
        temp_paths = "".join("  %s_temp_path %s/tmp/%s;\n" % (k, d, k)
                             for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        config = ("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                  "pid %s/nginx.pid;\nerror_log %s/error.log notice;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "  types { text/plain txt ini sh; application/zip zip; }\n"
                  "  default_type application/octet-stream;\n"
                  "  access_log %s/access.log;\n%s"
                  "  keepalive_timeout 65;\n  keepalive_requests 1000;\n"
                  "  server {\n    listen 127.0.0.1:%d;\n    server_name localhost;\n"
                  "    root %s;\n  }\n}\n") % (d, d, d, temp_paths, self.port, self.docroot)
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(config)

    def _start_once(self):
        d = self.folder
        with open(os.path.join(d, "nginx.out"), "wb") as out:
            self.proc = subprocess.Popen(
                [nginx_program(), "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                self.proc = None
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.02)
        self.stop()
        return False

    def _read(self, name):
        try:
            with open(os.path.join(self.folder, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc is None:
            return
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            _kill_group(self.proc)
            self.proc.wait()
        self.proc = None


# --------------------------------------------------------------------------
# The two releases

def _put(path, data, mtime, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


def _start_script(release, entry):
    # Appends a line to the marker file the sweep names; does nothing for anyone else.
    return ('#!/bin/sh\n[ -n "$KT_SWEEP_MARKER" ] && echo "%s:%s" >> "$KT_SWEEP_MARKER"\nexit 0\n'
            % (release, entry))


def _write_zip(path, items, mtime):
    stamp = time.gmtime(mtime)[:6]
    with zipfile.ZipFile(path, "w") as z:
        for name, data in items:
            info = zipfile.ZipInfo(name, stamp)
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
                continue
            mode = 0o100755 if name.endswith(".sh") else 0o100644
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    os.utime(path, (mtime, mtime))


def write_release(folder, release, base_url):
    """Release "A" or "B" under folder, as the server's document root lays it out."""
    t = RELEASE_A_TIME if release == "A" else RELEASE_B_TIME
    files = os.path.join(folder, "files")
    _put(os.path.join(files, "readme.txt"), ("Korvane Tessup, release %s: read me\n" % release).encode(), t)
    # Unchanged: the same bytes and the same date in both releases.
    _put(os.path.join(files, "notes.txt"), b"Notes that both releases share\n", RELEASE_A_TIME)
    items = [("app/", b""), ("app/start.sh", _start_script(release, "start").encode()),
             ("app/bin/", b""), ("app/bin/tool.sh", _start_script(release, "tool").encode()),
             ("app/conf/", b""),
             ("app/conf/settings.properties", ("release=%s\nqueue=inbound\n" % release).encode()),
             ("app/lib/", b""), ("app/lib/core.dat", b"core library, the same in both releases\n" * 40)]
    items.append(("app/lib/old.dat", b"only in release A\n") if release == "A"
                 else ("app/lib/new.dat", b"only in release B\n"))
    os.makedirs(files, exist_ok=True)
    _write_zip(os.path.join(files, "app.zip"), items, t)
    manifest = ("[download]\nreadme=%s/files/readme.txt\nnotes=%s/files/notes.txt\napp=%s/files/app.zip\n"
                % (base_url, base_url, base_url))
    if release == "B":
        _put(os.path.join(files, "extra.txt"), b"A file that release B adds\n", t)
        manifest += "extra=%s/files/extra.txt\n" % base_url
    manifest += "[execute]\nstart=app/start.sh\ntool=app/bin/tool.sh\n"
    _put(os.path.join(folder, MANIFEST_PATH), manifest.encode(), t)


def serve_release(docroot, release):
    link = os.path.join(docroot, "current")
    temp = link + ".new"
    os.symlink("release-" + release, temp)
    os.replace(temp, link)


# --------------------------------------------------------------------------
# The work folder

def snapshot(work):
    """Release content of the work folder: relative path -> entry."""
    entries = {}
    # os.walk lists symbolic links to folders among dirs but does not enter them.
    for root, dirs, files in os.walk(work):
        rel_root = os.path.relpath(root, work)
        if rel_root == ".":
            dirs[:] = [d for d in dirs if d not in NOT_CONTENT]
            files = [f for f in files if f not in NOT_CONTENT]
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = name if rel_root == "." else rel_root + "/" + name
            st = os.lstat(path)
            if os.path.islink(path):
                entries[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[rel] = ("dir",)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    entries[rel] = ("file", f.read())
            else:
                entries[rel] = ("other", st.st_mode >> 12)
    return entries


@dataclasses.dataclass
class FolderState:
    content: dict
    journal: bool
    staging: bool
    partial_left: bool  # a partial-download folder with something in it

    @staticmethod
    def of(work):
        partial = os.path.join(work, PARTIAL)
        partial_left = os.path.lexists(partial) and (not os.path.isdir(partial) or bool(os.listdir(partial)))
        return FolderState(snapshot(work) if os.path.isdir(work) else {},
                           os.path.lexists(os.path.join(work, JOURNAL)),
                           os.path.lexists(os.path.join(work, STAGING)), partial_left)


def differences(content, ref_a, ref_b):
    """The files whose state differs between A and B or from both: which are A's, B's, neither."""
    mine, theirs, neither = [], [], []
    for path in sorted(set(content) | set(ref_a) | set(ref_b)):
        got, a, b = content.get(path), ref_a.get(path), ref_b.get(path)
        if got == a == b:
            continue
        absent = " (absent)" if got is None else ""
        if got == b:
            theirs.append(path + absent)
        elif got == a:
            mine.append(path + absent)
        elif got is None:
            neither.append(path + " (missing)")
        elif a is None and b is None:
            neither.append(path + " (extra)")
        else:
            neither.append(path + " (other content)")
    return mine, theirs, neither


def describe_folder(content, ref_a, ref_b):
    if content == ref_a:
        return "exactly A"
    if content == ref_b:
        return "exactly B"
    mine, theirs, neither = differences(content, ref_a, ref_b)
    parts = []
    for label, paths in (("A's", mine), ("B's", theirs), ("neither", neither)):
        if paths:
            shown = ", ".join(paths[:8]) + (", ..." if len(paths) > 8 else "")
            parts.append("%s: %s" % (label, shown))
    return "mixed (" + "; ".join(parts) + ")"


def read_markers(path):
    try:
        with open(path) as f:
            return [line.strip() for line in f if line.strip()]
    except OSError:
        return []


def programs_started(markers):
    """'A', 'B', 'none' or 'mix' from the start scripts' marker lines."""
    releases = {line.split(":", 1)[0] for line in markers}
    if not releases:
        return "none"
    return releases.pop() if len(releases) == 1 else "mix"


# --------------------------------------------------------------------------
# Running the launcher

@dataclasses.dataclass
class Run:
    returncode: int
    timed_out: bool
    output: str
    markers: list

    def ending(self):
        if self.timed_out:
            return "hang"
        if self.returncode < 0:
            return "killed by " + signal.Signals(-self.returncode).name
        return "exit %d" % self.returncode


class Launcher:
    """Runs the launcher headless in a run folder: XDG_DATA_HOME=folder/data,
    XDG_RUNTIME_DIR=folder/runtime, HOME and the other XDG folders in the run
    folder too, always under strace -f (also undisturbed: strace then waits
    for the started programs, so their markers are complete when it ends)."""

    def __init__(self, program, port, timeout):
        self.program, self.port, self.timeout = program, port, timeout
        self.strace = shutil.which("strace")

    @staticmethod
    def work(folder):
        return os.path.join(folder, "data", WORK_FOLDER_NAME)

    def environment(self, folder):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "KORVANE_CA_FILE")
               and not k.lower().endswith("_proxy")}
        home = os.path.join(folder, "home")
        runtime = os.path.join(folder, "runtime")
        for d in (home, runtime, os.path.join(folder, "data")):
            os.makedirs(d, mode=0o700, exist_ok=True)
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(folder, "data"), XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_STATE_HOME=os.path.join(home, ".state"),
                   KORVANE_UPDATE_HOST="127.0.0.1:%d" % self.port,
                   KT_SWEEP_MARKER=os.path.join(folder, "marker"))
        return env

    def run(self, folder, strace_options, name):
        """One start; strace_options choose what is traced into folder/NAME.trace."""
        marker = os.path.join(folder, "marker")
        if os.path.exists(marker):
            os.remove(marker)
        argv = [self.strace, "-f", "-qq", "-o", os.path.join(folder, name + ".trace")] + strace_options
        argv.append(self.program)
        out = os.path.join(folder, name + ".out")
        returncode, timed_out = run_process(argv, self.environment(folder), self.timeout, out, cwd=folder)
        with open(out, errors="replace") as f:
            output = f.read()
        if not timed_out and output.startswith("strace:"):
            raise SetupError("strace failed: " + output.strip())
        return Run(returncode, timed_out, output, read_markers(marker))

    def undisturbed(self, folder, name):
        return self.run(folder, ["-e", "trace=none"], name)


# --------------------------------------------------------------------------
# Reading strace's output

LINE = re.compile(r"^(\d+) +(?:<\.\.\. (\w+) resumed>(.*)|(\w+)\((.*))$")
FD = re.compile(r"(\d+|AT_FDCWD)<([^>]*)>")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
RESULT = re.compile(r"^(.*)\)\s+= (.*)$")


def split_result(text):
    """'ARGS) = RESULT' (strace pads before the '=') into (ARGS, RESULT)."""
    m = RESULT.match(text)
    return (m.group(1), m.group(2)) if m else (text, "")


def unescape(text):
    def one(m):
        s = m.group(0)[1:]
        if s[0] == "x":
            return chr(int(s[1:], 16))
        if s[0].isdigit():
            return chr(int(s, 8))
        return {"n": "\n", "t": "\t", "r": "\r", "v": "\v", "f": "\f"}.get(s, s)
    return re.sub(r"\\(x[0-9a-fA-F]{2}|[0-7]{1,3}|.)", one, text)


@dataclasses.dataclass
class Call:
    tid: int
    name: str
    index: int      # the thread's count of this call so far, as strace counts for injection
    line: int       # where it begins in the trace
    args: str
    result: str = ""

    @property
    def injected(self):
        return "(INJECTED)" in self.result

    def touched_paths(self):
        """The paths the call names or whose descriptors it uses."""
        paths = []
        last_dir = None
        for m in re.finditer(FD.pattern + "|" + STRING.pattern, self.args):
            if m.group(1) is not None:
                last_dir = m.group(2)
                if m.group(1) != "AT_FDCWD":
                    paths.append(m.group(2))
            else:
                text = unescape(m.group(3))
                if text.startswith("/"):
                    paths.append(text)
                elif last_dir is not None:
                    paths.append(last_dir + "/" + text)
        return paths

    def touches(self, work):
        return any(p == work or p.startswith(work + "/") for p in self.touched_paths())

    def writes(self):
        return self.name != "openat" or any(flag in self.args for flag in OPEN_WRITE_FLAGS)

    def text(self, work):
        shown = "%s(%s)" % (self.name, self.args)
        shown = shown.replace(work + "/", "").replace(work, "WORK")
        shown = re.sub(r'AT_FDCWD<[^>]*>', "AT_FDCWD", shown)
        return shown if len(shown) < 160 else shown[:157] + "..."


class Trace:
    """One strace output file: the calls per thread, and the threads' places
    in the process tree. A thread's role is its order of creation (0 for the
    first process), the same across runs of the same program."""

    def __init__(self, path):
        self.calls = []
        self.killed = set()
        self.role = {}
        self.tgid = {}
        pending = {}
        counts = {}
        created = []  # (parent tid, child tid, is a thread)
        with open(path, errors="replace") as f:
            for number, raw in enumerate(f):
                raw = raw.rstrip("\n")
                if "+++ killed by SIGKILL" in raw:
                    self.killed.add(int(raw.split()[0]))
                    continue
                m = LINE.match(raw)
                if not m:
                    continue
                tid = int(m.group(1))
                self.role.setdefault(tid, None)
                if m.group(2):  # "<... name resumed>rest"
                    call = pending.pop((tid, m.group(2)), None)
                    if call is not None:
                        more, call.result = split_result(m.group(3))
                        call.args += " " + more
                        self._note_process_call(call, created)
                    continue
                name, rest = m.group(4), m.group(5)
                key = (tid, name)
                counts[key] = counts.get(key, 0) + 1
                if rest.endswith("<unfinished ...>"):
                    call = Call(tid, name, counts[key], number, rest[:-len("<unfinished ...>")].rstrip())
                    pending[(tid, name)] = call
                else:
                    args, result = split_result(rest)
                    call = Call(tid, name, counts[key], number, args, result)
                    self._note_process_call(call, created)
                self.calls.append(call)
        self._assign_roles(created)

    @staticmethod
    def _note_process_call(call, created):
        if call.name not in PROCESS_CALLS:
            return
        m = re.match(r"\s*(\d+)", call.result)
        if m:
            created.append((call.tid, int(m.group(1)), "CLONE_THREAD" in call.args))

    def _assign_roles(self, created):
        children = {child for _, child, _ in created}
        first = [tid for tid in self.role if tid not in children]
        order = first[:1] + [child for _, child, _ in created]
        self.role = {tid: i for i, tid in enumerate(order)}
        self.tgid = {tid: tid for tid in first}
        for parent, child, thread in created:
            self.tgid[child] = self.tgid.get(parent, parent) if thread else child

    def tid_of(self, role):
        for tid, r in self.role.items():
            if r == role:
                return tid
        return None

    def of_thread(self, tid, name):
        return [c for c in self.calls if c.tid == tid and c.name == name]


# --------------------------------------------------------------------------
# Counting what the update pass reaches

@dataclasses.dataclass
class Point:
    """One call of the update pass that a fault is injected into."""
    syscall: str
    role: int       # which thread (see Trace)
    index: int      # strace's N in that thread
    rank: int       # the how-many-th swept call of this kind in that thread
    errno: str
    text: str
    earlier: tuple  # N of the swept calls of this kind in that thread up to this one


def errno_for(call):
    if call.name == "openat":
        return "ENOSPC" if call.writes() else "EMFILE"
    return ERRNO[call.name]


def is_swept(call, work, all_calls):
    return all_calls or call.touches(work)


def count_calls(trace, work, syscalls, all_calls):
    """Points per syscall, and per syscall how many calls of the launcher's
    process came after its start-up (whether swept or not)."""
    first = next((c for c in trace.calls if c.name in syscalls and c.touches(work)), None)
    if first is None:
        raise SetupError("the update pass touched nothing in the work folder")
    process = trace.tgid[first.tid]
    points = {name: [] for name in syscalls}
    after_start = {name: 0 for name in syscalls}
    seen = {}
    for call in trace.calls:
        if call.name not in syscalls or trace.tgid.get(call.tid) != process or call.line < first.line:
            continue
        after_start[call.name] += 1
        if not is_swept(call, work, all_calls):
            continue
        earlier = seen[(call.tid, call.name)] = seen.get((call.tid, call.name), ()) + (call.index,)
        points[call.name].append(Point(call.name, trace.role[call.tid], call.index, len(earlier),
                                       errno_for(call), call.text(work), earlier))
    return points, after_start


def choose(points, sample):
    """All points, or sample of them evenly spread, the first and the last always among them."""
    if sample is None or len(points) <= sample:
        return list(points)
    if sample <= 1:
        return points[:1]
    picks = sorted({round(i * (len(points) - 1) / (sample - 1)) for i in range(sample)})
    return [points[i] for i in picks]


# --------------------------------------------------------------------------
# The sweep

@dataclasses.dataclass
class Outcome:
    point: Point
    mode: str
    status: str          # "survived", "failed", "not reached"
    problems: list
    hit: str = ""        # the call strace hit
    n: int = 0           # the N finally used
    attempts: int = 0
    faulted_programs: str = ""
    followup_programs: str = ""


class Sweep:
    MAX_ATTEMPTS = 8

    def __init__(self, launcher, pristine, ref_a, ref_b, runs_folder, all_calls, keep):
        self.launcher = launcher
        self.pristine = pristine
        self.ref_a, self.ref_b = ref_a, ref_b
        self.runs = runs_folder
        self.all_calls = all_calls
        self.keep = keep
        self._serial = 0
        self._lock = threading.Lock()

    def _new_run_folder(self, label):
        with self._lock:
            self._serial += 1
            folder = os.path.join(self.runs, "%04d-%s" % (self._serial, label))
        os.makedirs(folder)
        shutil.copytree(self.pristine, os.path.join(folder, "data"), symlinks=True)
        return folder

    def _inject_options(self, point, mode, n):
        effect = "error=" + point.errno if mode == "error" else "signal=KILL"
        return ["-y", "-s", "0", "-e", "trace=" + ",".join([point.syscall] + PROCESS_CALLS),
                "-e", "inject=%s:%s:when=%d" % (point.syscall, effect, n)]

    def _locate(self, trace, point, mode, n, work):
        """('hit', call) when strace hit the point's call; ('move', new N) when
        it hit another one; ('unreached', None) when the thread made fewer.
        Runs differ in the calls between the swept ones (the event loop's
        wake-ups), so a miss is corrected from the last swept call seen."""
        tid = trace.tid_of(point.role)
        calls = trace.of_thread(tid, point.syscall) if tid is not None else []
        if mode == "error":
            hit = next((c for c in calls if c.index == n and c.injected), None)
        else:
            hit = calls[-1] if calls and calls[-1].index == n and tid in trace.killed else None
        if self.all_calls:  # every call after start-up is a point: N is the point
            return ("hit", hit) if hit is not None else ("unreached", None)
        swept = [c for c in calls if is_swept(c, work, self.all_calls)]
        before = [c for c in swept if c.index <= n]
        if hit is not None and is_swept(hit, work, self.all_calls) and len(before) == point.rank:
            return "hit", hit
        if len(before) >= point.rank:
            return "move", before[point.rank - 1].index
        if hit is None and len(calls) < n:
            return "unreached", None
        seen = len(before)
        gap = point.earlier[-1] - (point.earlier[seen - 1] if seen else 0)
        return "move", max(n + 1, (before[-1].index if seen else 0) + gap)

    def run_point(self, point, mode):
        n = point.index
        outcome = Outcome(point, mode, "not reached", [])
        for attempt in range(1, self.MAX_ATTEMPTS + 1):
            if _stopping.is_set():
                return None
            label = "%s-%s-%d-%d" % (point.syscall, mode, point.rank, n)
            folder = self._new_run_folder(label)
            work = Launcher.work(folder)
            run = self.launcher.run(folder, self._inject_options(point, mode, n), "faulted")
            trace = Trace(os.path.join(folder, "faulted.trace"))
            found, what = self._locate(trace, point, mode, n, work)
            outcome.attempts, outcome.n = attempt, n
            if found == "hit" or run.timed_out:
                if found == "hit":
                    outcome.hit = what.text(work)
                self._check(outcome, folder, run)
                if outcome.status == "failed" and self.keep:
                    return outcome
                shutil.rmtree(folder, ignore_errors=True)
                return outcome
            shutil.rmtree(folder, ignore_errors=True)
            if found == "unreached":
                return outcome
            n = what
        outcome.problems.append("strace never hit the call after %d tries (N ended at %d)" % (self.MAX_ATTEMPTS, n))
        outcome.status = "not reached"
        return outcome

    def _check(self, outcome, folder, run):
        """The checks after the faulted run and after the follow-up run."""
        work = Launcher.work(folder)
        problems = outcome.problems
        state = FolderState.of(work)
        folder_text = describe_folder(state.content, self.ref_a, self.ref_b)
        is_a, is_b = state.content == self.ref_a, state.content == self.ref_b
        ending = run.ending()
        journal = " (journal present)" if state.journal else ""
        if run.timed_out:
            problems.append("hang: no end within %g s; folder %s%s" % (self.launcher.timeout, folder_text, journal))
        elif ending == "exit 0":
            if not is_b or state.journal or state.staging:
                problems.append("exit 0 but the folder is %s%s%s" % (
                    folder_text, journal, ", staging area left" if state.staging else ""))
        elif ending == "exit 1":
            if not (is_a or is_b or state.journal):
                problems.append("exit 1 and the folder is " + folder_text)
            # An interrupted commit still needs what it staged to roll forward.
            if state.staging and not state.journal:
                problems.append("exit 1 and a staging area is left without a journal")
        elif ending == "killed by SIGKILL" and outcome.mode == "kill":
            if not (is_a or is_b or state.journal):
                problems.append("killed and the folder is " + folder_text)
        elif ending == "exit 2" and is_a and not state.staging:
            pass  # could not start: nothing was touched
        else:
            problems.append("%s (expected exit 0 or 1%s); folder %s%s" % (
                ending, ", or the kill" if outcome.mode == "kill" else "", folder_text, journal))
        outcome.faulted_programs = programs_started(run.markers)
        if outcome.faulted_programs == "mix":
            problems.append("programs of both releases started: " + ", ".join(run.markers))

        follow = self.launcher.undisturbed(folder, "followup")
        state = FolderState.of(work)
        outcome.followup_programs = programs_started(follow.markers)
        after = []
        if follow.ending() != "exit 0":
            after.append(follow.ending())
        if state.content != self.ref_b:
            after.append("folder " + describe_folder(state.content, self.ref_a, self.ref_b))
        for present, what in ((state.staging, "staging area"), (state.journal, "journal"),
                              (state.partial_left, "partial downloads")):
            if present:
                after.append(what + " left")
        if outcome.followup_programs == "mix":
            after.append("programs of both releases started")
        if after:
            problems.append("follow-up run: " + ", ".join(after))
        outcome.status = "failed" if problems else "survived"


# --------------------------------------------------------------------------
# Steps

def check_tools():
    if not shutil.which("strace"):
        raise Skip("strace is not installed")
    if not nginx_program():
        raise Skip("nginx is not installed")
    probe = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write",
                            "-e", "inject=write:error=ENOSPC:when=1", "true"],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if probe.returncode != 0:
        raise Skip("strace cannot trace here: " + probe.stderr.strip())


def make_references(launcher, base):
    """Installs A, then updates a copy to B, both undisturbed. Returns the
    pristine A data folder and the two snapshots."""
    folder_a = os.path.join(base, "reference-A")
    os.makedirs(folder_a)
    run = launcher.undisturbed(folder_a, "install")
    work_a = Launcher.work(folder_a)
    state_a = FolderState.of(work_a)
    if run.ending() != "exit 0" or "download.ini" not in state_a.content:
        raise SetupError("installing release A undisturbed: %s, work folder holds %s\n%s"
                         % (run.ending(), sorted(state_a.content) or "nothing", run.output[-2000:]))
    pristine = os.path.join(base, "pristine-A")
    shutil.copytree(os.path.join(folder_a, "data"), pristine, symlinks=True)
    print("release A installed: %d entries, programs started: %s"
          % (len(state_a.content), programs_started(run.markers)))
    return pristine, state_a.content


def update_reference(launcher, base, pristine, ref_a):
    folder_b = os.path.join(base, "reference-B")
    os.makedirs(folder_b)
    shutil.copytree(pristine, os.path.join(folder_b, "data"), symlinks=True)
    run = launcher.undisturbed(folder_b, "update")
    state = FolderState.of(Launcher.work(folder_b))
    if run.ending() != "exit 0" or state.content == ref_a or state.journal or state.staging:
        raise SetupError("updating A to B undisturbed: %s, folder %s%s%s\n%s" % (
            run.ending(), "unchanged" if state.content == ref_a else "changed",
            ", journal left" if state.journal else "", ", staging left" if state.staging else "",
            run.output[-2000:]))
    changed = sum(ref_a.get(p) != state.content.get(p) for p in set(ref_a) | set(state.content))
    print("release B from A: %d entries, %d differ from A, programs started: %s"
          % (len(state.content), changed, programs_started(run.markers)))
    return state.content


def count_step(launcher, base, pristine, ref_b, syscalls, all_calls):
    folder = os.path.join(base, "counting")
    os.makedirs(folder)
    shutil.copytree(pristine, os.path.join(folder, "data"), symlinks=True)
    options = ["-y", "-s", "0", "-e", "trace=" + ",".join(syscalls + PROCESS_CALLS)]
    run = launcher.run(folder, options, "count")
    state = FolderState.of(Launcher.work(folder))
    if run.ending() != "exit 0" or state.content != ref_b:
        raise SetupError("the traced A->B update did not end as the reference did: %s, folder %s"
                         % (run.ending(), "B" if state.content == ref_b else "not B"))
    trace = Trace(os.path.join(folder, "count.trace"))
    return count_calls(trace, Launcher.work(folder), syscalls, all_calls)


def sweep_step(sweep, jobs_list, jobs, verbose):
    outcomes = []
    total, failed = len(jobs_list), 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(sweep.run_point, point, mode) for point, mode in jobs_list]
        try:
            for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
                outcome = future.result()
                if outcome is None:
                    continue
                outcomes.append(outcome)
                failed += outcome.status == "failed"
                if verbose:
                    p = outcome.point
                    print("[%d/%d] %s N=%d %s%s: %s%s" % (
                        done, total, p.syscall, outcome.n,
                        p.errno if outcome.mode == "error" else "SIGKILL",
                        " (try %d)" % outcome.attempts if outcome.attempts > 1 else "", outcome.status,
                        ": " + "; ".join(outcome.problems) if outcome.problems else ""), flush=True)
                elif done % 20 == 0 or done == total:
                    print("[%d/%d] %d failed so far" % (done, total, failed), flush=True)
        except BaseException:
            for f in futures:
                f.cancel()
            kill_all_running()
            raise
    return outcomes


def _fault_name(outcome):
    return outcome.point.errno if outcome.mode == "error" else "SIGKILL"


def _print_failure(outcome):
    print("  %s N=%d %s at %s" % (outcome.point.syscall, outcome.n, _fault_name(outcome),
                                  outcome.hit or outcome.point.text))
    for problem in outcome.problems:
        print("      " + problem)


def report_table(points, chosen, after_start, outcomes, syscalls):
    print("\nreached: calls that touch the work folder (with --all-calls: every call after start-up);\n"
          "elsewhere: the other calls after start-up; per fault: injected/survived/failed")
    print("%-10s %8s %9s %6s | %-17s | %-17s" % ("call", "reached", "elsewhere", "tested", "error", "SIGKILL"))
    for name in syscalls:
        if not points[name] and not after_start[name]:
            continue
        cells = []
        for mode in MODES:
            of_mode = [o for o in outcomes if o.point.syscall == name and o.mode == mode]
            cells.append("%d/%d/%d" % (sum(o.status != "not reached" for o in of_mode),
                                       sum(o.status == "survived" for o in of_mode),
                                       sum(o.status == "failed" for o in of_mode)))
        print("%-10s %8d %9d %6d | %-17s | %-17s" % (name, len(points[name]), after_start[name] - len(points[name]),
                                                     len(chosen[name]), cells[0], cells[1]))
    unused = [name for name in syscalls if not points[name] and not after_start[name]]
    if unused:
        print("not made by the update pass: " + ", ".join(unused))


def report_failures(outcomes, syscalls, show):
    failures = [o for o in outcomes if o.status == "failed"]
    if failures:
        print("\nFailures (the first %d per call):" % show)
        for name in syscalls:
            for outcome in [o for o in failures if o.point.syscall == name][:show]:
                _print_failure(outcome)
        # A kind that is rare may not be among the first few of any call.
        print("\nThe first failure of each kind:")
        shown = set()
        for outcome in failures:
            kinds = {classify_problem(p) for p in outcome.problems} - shown
            if kinds:
                print("  [%s]" % ", ".join(sorted(kinds)))
                _print_failure(outcome)
                shown |= kinds
    unreached = [o for o in outcomes if o.status == "not reached"]
    if unreached:
        print("\nNot reached in the faulted run (%d):" % len(unreached))
        for o in unreached[:show * 3]:
            print("  %s N=%d %s: %s" % (o.point.syscall, o.n, _fault_name(o), o.point.text))


def report_summary(outcomes):
    """The counts; returns how many faults were not survived."""
    injected = [o for o in outcomes if o.status != "not reached"]
    survived = sum(o.status == "survived" for o in injected)
    failed = len(injected) - survived
    kinds = {}
    for o in injected:
        for kind in {classify_problem(p) for p in o.problems}:
            kinds[kind] = kinds.get(kind, 0) + 1
    print()
    for run, programs in (("a faulted run", [o.faulted_programs for o in injected]),
                          ("the follow-up run", [o.followup_programs for o in injected])):
        counts = {k: programs.count(k) for k in sorted(set(programs))}
        print("programs started by %s: %s" % (run, ", ".join(
            "%s %d" % ({"A": "old release", "B": "new release"}.get(k, k), v) for k, v in counts.items())))
    print("faults injected: %d, survived: %d, failed: %d, not reached: %d"
          % (len(injected), survived, failed, len(outcomes) - len(injected)))
    if kinds:
        print("failed runs by kind: " + ", ".join("%s %d" % (k, v) for k, v in sorted(kinds.items())))
    print("sweep: %d passed, %d failed" % (survived, failed))
    return failed


def report(points, chosen, after_start, outcomes, syscalls, show):
    order = {name: i for i, name in enumerate(syscalls)}
    outcomes = sorted(outcomes, key=lambda o: (order[o.point.syscall], o.point.role, o.point.rank, o.mode))
    report_table(points, chosen, after_start, outcomes, syscalls)
    report_failures(outcomes, syscalls, show)
    return report_summary(outcomes)


def classify_problem(problem):
    if problem.startswith("hang"):
        return "hang"
    if problem.startswith("follow-up"):
        return "follow-up run not B or left bookkeeping"
    if "programs of both releases" in problem:
        return "programs of both releases"
    if problem.startswith("exit 0 but"):
        return "exit 0 without exactly B"
    if "folder is mixed" in problem:
        return "mixed folder"
    if "staging area" in problem:
        return "staging area left"
    if problem.startswith("strace never hit"):
        return "not targeted"
    return "wrong ending"


# --------------------------------------------------------------------------

def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Injects a failure or a SIGKILL into every write-side system call of the "
                    "launcher's A->B update pass and checks that the release lands whole or not "
                    "at all. Exit status 0 all survived, 1 some failed, 2 could not set up, "
                    "77 strace or nginx missing.")
    parser.add_argument("--launcher", required=True, help="the ApplicationLauncher program to test")
    how = parser.add_mutually_exclusive_group()
    how.add_argument("--full", action="store_true", help="every call the pass reaches (the default)")
    how.add_argument("--sample", type=int, metavar="K",
                     help="K calls per system call, evenly spread, the first and the last among them")
    parser.add_argument("--jobs", type=int, default=2, help="runs at the same time (default 2)")
    parser.add_argument("--timeout", type=float, default=60,
                        help="seconds a run may take before it counts as a hang (default 60)")
    parser.add_argument("--syscalls", default=",".join(SYSCALLS),
                        help="comma-separated system calls to sweep (default: all of %(default)s)")
    parser.add_argument("--modes", default="error,kill", help="error, kill or both (default error,kill)")
    parser.add_argument("--all-calls", action="store_true",
                        help="also inject into calls after start-up that do not touch the work folder "
                             "(event-loop wake-ups, standard output)")
    parser.add_argument("--show", type=int, default=3, help="failures described per system call (default 3)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the temporary folder with the failed runs' folders and traces")
    parser.add_argument("--verbose", action="store_true", help="a line for every run")
    args = parser.parse_args(argv)
    args.syscalls = [s for s in args.syscalls.split(",") if s]
    unknown = [s for s in args.syscalls if s not in SYSCALLS]
    if unknown:
        parser.error("not a swept system call: " + ", ".join(unknown))
    args.modes = [m for m in args.modes.split(",") if m]
    if not args.modes or any(m not in MODES for m in args.modes):
        parser.error("--modes takes error, kill or both")
    if args.jobs < 1 or (args.sample is not None and args.sample < 1):
        parser.error("--jobs and --sample take a positive number")
    if not os.access(args.launcher, os.X_OK):
        parser.error("not an executable program: " + args.launcher)
    args.launcher = os.path.abspath(args.launcher)
    return args


def _interrupted(*_):
    raise KeyboardInterrupt()


def main(argv):
    args = parse_arguments(argv)
    try:
        check_tools()
    except Skip as e:
        print("skipped: " + str(e))
        return SKIPPED

    # SIGTERM (a test runner's time-out) cleans up as Ctrl-C does, also
    # where SIGINT came in ignored (a background job).
    signal.signal(signal.SIGTERM, _interrupted)
    signal.signal(signal.SIGINT, _interrupted)
    base = tempfile.mkdtemp(prefix="kt-fault-sweep-")
    nginx = None
    failed = 0
    try:
        docroot = os.path.join(base, "www")
        os.makedirs(docroot)
        nginx = Nginx(os.path.join(base, "nginx"), os.path.join(docroot, "current"))
        # The releases name the port in their URLs, so the server comes up
        # on an empty root first.
        serve_release(docroot, "A")
        nginx.start()
        url = "http://127.0.0.1:%d" % nginx.port
        write_release(os.path.join(docroot, "release-A"), "A", url)
        write_release(os.path.join(docroot, "release-B"), "B", url)
        launcher = Launcher(args.launcher, nginx.port, args.timeout)

        started = time.monotonic()
        pristine, ref_a = make_references(launcher, base)
        serve_release(docroot, "B")
        ref_b = update_reference(launcher, base, pristine, ref_a)
        points, after_start = count_step(launcher, base, pristine, ref_b, args.syscalls, args.all_calls)
        chosen = {name: choose(points[name], args.sample) for name in args.syscalls}
        jobs_list = [(p, mode) for name in args.syscalls for p in chosen[name] for mode in args.modes]
        print("%s: %d faults to inject (%s), %d at a time, time-out %g s"
              % ("sample of %d per call" % args.sample if args.sample else "full sweep",
                 len(jobs_list), ", ".join("%s %d" % (n, len(chosen[n])) for n in args.syscalls if chosen[n]),
                 args.jobs, args.timeout), flush=True)

        runs = os.path.join(base, "runs")
        os.makedirs(runs)
        sweep = Sweep(launcher, pristine, ref_a, ref_b, runs, args.all_calls, args.keep)
        outcomes = sweep_step(sweep, jobs_list, args.jobs, args.verbose)
        failed = report(points, chosen, after_start, outcomes, args.syscalls, args.show)
        print("took %.0f s" % (time.monotonic() - started))
    except SetupError as e:
        print("fault sweep could not be set up: %s" % e, file=sys.stderr)
        return SETUP_FAILED
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        kill_all_running()
        return 130
    finally:
        kill_all_running()
        if nginx is not None:
            nginx.stop()
        if args.keep:
            print("kept: " + base)
        else:
            shutil.rmtree(base, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
