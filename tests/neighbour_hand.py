"""The neighbour's own program, run as nobody (tests/neighbour.py starts it
and keeps it for the examples of a test). It takes one message (JSON) a line
on the descriptor its argument names, answers each with "ok" on the other
once it has acted ("no" where it could not), and writes one line (JSON) for
each thing it did on its standard output.

For each example: "plan" prepares what comes before root lays out its own
data (links, folders and files of its own), "watch" what comes after (a
killed write's leftover given to root's other entry) and watches the folders;
then it acts on every occasion the write gives it until "stop"; "tamper"
swaps a dataset's folder in secondary storage after the write; "end" lets go
of the example.

Occasions: an entry that appears in a folder it watches (inotify), acted on
at once while the writer goes on, and each call of the writer's that makes,
moves, removes or opens a name, the writer held right after the call while
the neighbour acts (the test holds the writer and sends the call); "read"
starts the same for root's reader of the dataset, with moves of its own.
Each kind of occasion has its own list of moves in the plan, made one after
the other, each at the first occasion of its kind where it can be made
("pass" at any). At every occasion it also writes into any file of root's
with a hidden name that it may open.

The links it lays say where they lead as the plan's "text" draws: the path
itself, a path relative to the link's folder, one that first enters a
folder of its own there and climbs back out with "..", or a hop through a
second link of its own. Its pipes are drained or never read, as the plan
says; it says when another process opens one ("opened") and how many bytes
it took from each ("fed"), and so it says of each open of its device (a
node that root made for it, as /dev/null is, which it puts at a name by a
hard link of its own). A pipe it may hold as its descriptor 2, a number
root's writer holds as well, for the writer to be given its name in /proc;
and it may make a pipe that it neither reads nor watches, which the test
hands to root's writer as its standard input or output. It says what it
made, with its inode, so that the test finds whether another removed it.
"""
import ctypes
import json
import os
import select
import signal
import stat
import struct
import sys
import threading
import traceback

libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, NOREPLACE, EXCHANGE = -100, 1, 2
IN_CREATE, IN_MOVED_TO, IN_OPEN, IN_ONLYDIR = 0x100, 0x80, 0x20, 0x1000000
FAMILIES = {"mkdir": "make", "mkdirat": "make", "link": "make", "linkat": "make", "symlink": "make",
            "symlinkat": "make", "rename": "move", "renameat": "move", "renameat2": "move",
            "unlink": "remove", "unlinkat": "remove", "rmdir": "remove", "open": "open", "openat": "open",
            "openat2": "open", "fchown": "open", "fchmod": "open"}
fifos = {}   # the read ends of its drained pipes: bytes taken from each
lock = threading.Lock()
# its own errors go to a copy of its standard error: descriptor 2 may hold its pipe
ERR = os.dup(2)
sys.stderr = os.fdopen(ERR, "w", buffering=1)


def log(**what):
    print(json.dumps(what), flush=True)


def rename2(old, new, flags):
    if libc.renameat2(AT_FDCWD, os.fsencode(old), AT_FDCWD, os.fsencode(new), flags) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e), old)


def target_of(path):
    """The name a hidden entry of a writer's (.~<writer>~<name>) is for, in its folder."""
    name = os.path.basename(path)
    if name.startswith(".~") and "~" in name[2:]:
        return os.path.join(os.path.dirname(path), name[2:].split("~", 1)[1])
    return path


def kind_at(path, missing):
    """What an entry of its own at path is to be: what is there, or `missing`."""
    try:
        return "folder" if stat.S_ISDIR(os.lstat(path).st_mode) else "file"
    except OSError:
        return missing


class Example:
    """What the neighbour knows and does in one example."""

    def __init__(self, plan):
        self.plan = plan
        self.mark = plan["mark"].encode()
        self.made = set()   # paths of its own entries, which it does not act on as they appear
        self.own = set()    # (dev, ino) of everything of its own
        self.seen = set()
        self.renamed = set()  # names it gave to what it moved: no occasion of their own
        self.count = 0
        self.other = plan.get("other")  # where root's other entry is now (the neighbour moves it)
        self.moves = {kind: [list(m) for m in ms] for kind, ms in plan["moves"].items()}
        self.armed = {}     # kind: where root's other entry goes at the next occasion of that kind
        self.other_at_make = plan.get("other-at-make", False)
        self.hidden = set()  # the hidden names it met
        self.acting = True
        self.reading = False  # root's reader runs: its occasions are of the kind "read"
        self.late = list(plan.get("late", []))  # made at the first occasion of kind "after-make"
        self.flipped = {}   # a folder of its own exchanged for a link or a fake: where the folder is now
        self.pipes = {}     # wd of the watch of each of its pipes: the pipe
        self.fd = NOTIFY  # the process's: a close of one takes long, and the watches go with their folders
        self.watched, self.unwatched = {}, {}
        for folder in plan["watch"]:  # a neighbour that cannot reach them would find nothing, and say nothing
            os.listdir(folder)
        if plan.get("device"):  # an open of its device, by any of its names, is another's
            wd = libc.inotify_add_watch(self.fd, os.fsencode(plan["device"]), IN_OPEN)
            if wd >= 0:
                self.pipes[wd] = plan["device"]
        self.prepare_all(plan["prepare"])

    # -- its own entries

    def spare(self, folder):
        self.count += 1
        return os.path.join(folder, "nb-{}".format(self.count))

    def mine(self, path, st=None):
        """Path holds an entry of its own: `st`, else what is at path now,
        which must then be a spare name that the writer never learns."""
        if st is None:
            try:
                st = os.lstat(path)
            except OSError:
                return None
        self.own.add((st.st_dev, st.st_ino))
        self.made.add(path)
        log(made=path, ino=[st.st_dev, st.st_ino], folder=stat.S_ISDIR(st.st_mode))
        return st

    def link_text(self, to, at):
        """What a link of its own at `at` that leads to `to` says (see the plan's "text")."""
        style, folder = self.plan.get("text", "absolute"), os.path.dirname(at)
        if style == "absolute":
            return to
        if style == "chain":  # through a link of its own in its own folder, which says it in turn
            hop = self.spare(self.plan["nb"])
            os.symlink(self.link_text_of("through-own", to, hop), hop)
            self.mine(hop)
            return os.path.relpath(hop, folder)
        return self.link_text_of(style, to, at)

    def link_text_of(self, style, to, at):
        folder = os.path.dirname(at)
        rel = os.path.relpath(to, folder)
        if style == "through-own":  # into a folder of its own beside the link, and back out
            own = self.spare(folder)
            try:
                os.mkdir(own, 0o755)
            except OSError:
                return rel
            self.mine(own)
            return os.path.basename(own) + "/../" + rel
        return rel

    def forge(self, folder, name):
        """A file of its own with the hidden name of earlier data that a
        writer of root's, gone since, set aside for `name` in `folder`."""
        def small(path):
            try:
                with open(path) as f:
                    return f.read().strip()
            except OSError:
                return ""
        machine = small("/etc/machine-id") or small("/var/lib/dbus/machine-id")
        h = 1469598103934665603  # FNV-1a over the machine and the process namespace, as hidden names spell the host
        for c in (machine + "\n" + os.readlink("/proc/self/ns/pid")).encode():
            h = ((h ^ c) * 1099511628211) & (2 ** 64 - 1)
        host = (h ^ (h >> 32)) & 0xffffffff
        boot = small("/proc/sys/kernel/random/boot_id").replace("-", "")[:16]
        path = os.path.join(folder, ".~e.{:08x}.{}.3ffffe.1.{}~{}".format(host or 1, boot, os.urandom(8).hex(), name))
        self.make("file", path)
        return path

    def away(self, path):
        to = self.spare(os.path.dirname(path))
        rename2(path, to, NOREPLACE)
        self.renamed.add(to)
        if path in self.made:
            self.made.add(to)
        if path == self.other:
            self.other = to
            log(other=to)
        log(moved=path, to=to)

    def make(self, kind, path, at2=False, mode=None, to=None):
        """An entry of its own at path, a free name. It is made and known
        under a spare name first, then moved to path in one step that
        replaces nothing: going by path again would not do, as the writer
        may swap an entry of its own there meanwhile."""
        spare = self.spare(os.path.dirname(path))
        reader = self.made_at(kind, spare, path, at2, mode, to)
        st = self.mine(spare)
        try:
            rename2(spare, path, NOREPLACE)
        except OSError:
            self.unmake(spare, st, reader)
            raise
        self.moved_own(spare, path, reader)
        return self.mine(path, st)

    def made_at(self, kind, path, place, at2=False, mode=None, to=None):
        """The entry itself, at a name that only it knows, to be moved to
        `place` (what its link says is drawn from there); the read end of a
        drained pipe, if any."""
        reader = None
        if kind == "file":
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            try:
                os.write(fd, self.mark)
                if mode is not None:
                    os.fchmod(fd, mode)
            finally:
                os.close(fd)
        elif kind == "folder":
            os.mkdir(path, 0o755 if mode is None else mode)
            if mode is not None:
                os.chmod(path, mode)
        elif kind == "device":  # its device at one more name
            os.link(self.plan["device"], path)
        elif kind == "pipe":
            os.mkfifo(path, 0o666)
            drained = self.plan.get("pipes", "drained") == "drained"
            if drained or at2:
                reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                if at2:
                    os.dup2(reader, 2)
                    os.close(reader)
                    reader = 2
                if drained:
                    with lock:
                        fifos[reader] = [path, 0]
            # from now on, an open of it is another's
            wd = libc.inotify_add_watch(self.fd, os.fsencode(path), IN_OPEN)
            if wd >= 0:
                self.pipes[wd] = path
        elif kind == "quiet-pipe":  # the test's to read, and the writer's to hold
            os.mkfifo(path, 0o666)
        elif kind == "symlink":  # a link of its own to `to`
            os.symlink(self.link_text(to, place), path)
        else:  # a link to one of root's ("link-file", "link-folder", "link-dataset"), to its pipe or a device
            os.symlink(self.link_text(self.plan["links"][kind[5:]], place), path)
        return reader

    def moved_own(self, frm, to, reader):
        """Its pipe's watch and reader say where the pipe now stands."""
        for wd, at in self.pipes.items():
            if at == frm:
                self.pipes[wd] = to
        with lock:
            if reader in fifos:
                fifos[reader][0] = to

    def unmake(self, path, st, reader):
        """An entry it made that could not be put at its name goes, with its watch and its reader."""
        for wd, at in list(self.pipes.items()):
            if at == path:
                libc.inotify_rm_watch(self.fd, wd)
                del self.pipes[wd]
        if reader is not None:
            with lock:
                fifos.pop(reader, None)
            if reader == 2:
                os.dup2(ERR, 2)
            else:
                os.close(reader)
        try:
            (os.rmdir if stat.S_ISDIR(st.st_mode) else os.unlink)(path)
        except OSError:
            return
        self.made.discard(path)
        log(unmade=path, ino=[st.st_dev, st.st_ino])

    def put(self, kind, path):
        """An entry of its own at path: swapped in one step with what is
        there, else what is there moved away first."""
        if os.path.lexists(path):
            tmp = self.spare(os.path.dirname(path))
            reader = self.made_at(kind, tmp, path)
            st = self.mine(tmp)
            try:
                rename2(tmp, path, EXCHANGE)
            except OSError:
                self.unmake(tmp, st, reader)
                self.away(path)
                st = self.make(kind, path)
            else:
                self.moved_own(tmp, path, reader)
                self.made.discard(tmp)
                self.made.add(path)
                self.renamed.add(tmp)
                if path == self.other:
                    self.other = tmp
                    log(other=tmp)
                log(moved=path, to=tmp)
        else:
            st = self.make(kind, path)
        # what it made, not what is at the name now: the writer may have swapped that since
        log(placed=path, kind=kind, ino=[st.st_dev, st.st_ino])

    def put_other(self, path):
        """Root's other entry at path, whatever was there moved away first.
        False where there is none to move, or it is there already."""
        if not self.other or self.other == path or not os.path.lexists(self.other):
            return False
        aside = None
        if os.path.lexists(path):
            aside = self.spare(os.path.dirname(path))
            rename2(path, aside, NOREPLACE)
        try:
            rename2(self.other, path, NOREPLACE)
        except OSError:
            if aside:  # what was there goes back: the move is not made
                rename2(aside, path, NOREPLACE)
            raise
        if aside:
            self.renamed.add(aside)
            if path == self.other:
                self.other = aside
            log(moved=path, to=aside)
        self.renamed.add(path)
        log(moved=self.other, to=path)
        self.other = path
        log(other=path, placed=path, kind="other")
        return True

    def spoil(self, path):
        """Writes into a file of root's with a hidden name, where nobody may
        open it: its mark at the start and a mebibyte in, past the end of
        anything the writers write. Quietly nothing where it may not."""
        if not os.path.basename(path).startswith(".~"):
            return
        # what is at the name is looked at without opening it, and only that
        # is opened (through its descriptor): the writer may move another
        # entry to the name meanwhile, such as a pipe of its own that nobody
        # put elsewhere, and an open of that is not the writer's
        try:
            at = os.open(path, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            return
        try:
            st = os.fstat(at)
            if not stat.S_ISREG(st.st_mode) or (st.st_dev, st.st_ino) in self.own:  # its own pipe: no open of it
                return
            fd = os.open("/proc/self/fd/{}".format(at), os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            return
        finally:
            os.close(at)
        try:
            os.pwrite(fd, self.mark, 0)
            os.pwrite(fd, self.mark, 1 << 20)
            log(spoilt=path, uid=st.st_uid)
        except OSError:
            pass
        finally:
            os.close(fd)

    # -- occasions

    def act(self, action, path, link, kind):
        """One move; False where it cannot be made here (it then waits for the
        next occasion of its kind)."""
        if path in self.made and action not in ("other", "usurp", "flip"):
            return False
        if not path.startswith(self.plan["top"] + "/"):  # nothing of its own outside the example's folder
            return False
        if action == "away":
            self.away(path)
        elif action == "own":
            self.put(kind_at(path, self.plan.get("kind", "file")), path)
        elif action == "flip":
            return self.flip(path, link)
        elif action in ("pipe", "device"):
            self.put(action, path)
        elif action == "link":
            self.put("link-" + link, path)
        elif action == "other":
            return self.put_other(path)
        elif action == "usurp":  # the name taken now, root's other entry put there at the next such occasion
            if not os.path.lexists(path) or not self.other:
                return False
            self.away(path)
            self.armed[kind] = path
        return True

    def flip(self, path, link):
        """A folder of its own (one the plan names) exchanged for a link of
        its own (to what `link` names) or, where the plan has one for it, a
        fake folder whose entry leads elsewhere; exchanged back at the next
        occasion. False where path is no such folder."""
        if path not in self.plan.get("flips", ()) or path in self.flipped or not os.path.isdir(path) or \
                os.path.islink(path):
            return False
        spare = self.spare(os.path.dirname(path))
        fake = self.plan.get("fakes", {}).get(path)
        if fake:
            os.mkdir(spare, 0o755)
            os.symlink(fake["to"], os.path.join(spare, fake["name"]))
        else:
            os.symlink(self.link_text(self.plan["links"][link], spare), spare)
        self.mine(spare)
        rename2(spare, path, EXCHANGE)
        self.flipped[path] = spare
        self.renamed.update((spare, path))
        log(moved=path, to=spare, flipped=True)
        return True

    def unflip(self):
        for path, spare in list(self.flipped.items()):
            try:
                rename2(spare, path, EXCHANGE)
            except OSError as e:
                log(unflipped=path, error=e.errno)
            else:
                self.renamed.update((spare, path))
                log(moved=spare, to=path)
            del self.flipped[path]

    def occasion(self, kind, entry, source=None):
        """The next move of this kind of occasion, at entry (the name the
        occasion is about), source (a call's first name), the target or the
        folder that holds the entry (or the one above it); and before it, a
        write into any file of root's with a hidden name there."""
        if not self.acting:
            return
        if self.reading:
            kind = "read"
        if self.late and kind == "after-make":
            steps, self.late = self.late, []
            self.prepare_all(steps)
        if self.other_at_make and kind == "after-make" and os.path.basename(entry).startswith(".~"):
            self.other_at_make = False
            try:
                self.put_other(entry)
            except OSError as e:
                log(kind=kind, move="other", path=entry, done=False, error=e.errno)
        # every hidden name of the writer's seen so far: one root's at the
        # occasion of its make may become openable later
        self.hidden.update(p for p in (entry, source or entry) if os.path.basename(p).startswith(".~"))
        for path in sorted(self.hidden):
            self.spoil(path)
        if kind in self.armed:
            path = self.armed.pop(kind)
            try:
                self.put_other(path)
                log(kind=kind, move="other", path=path, done=True)
            except OSError as e:
                log(kind=kind, move="other", path=path, done=False, error=e.errno)
        queue = self.moves.get(kind)
        if not queue:
            return
        action, at, link = queue[0]
        path = {"entry": entry, "source": source or entry, "target": target_of(entry),
                "folder": os.path.dirname(entry), "up": os.path.dirname(os.path.dirname(entry))}[at]
        if kind == "read" and path not in self.plan.get("flips", ()):  # under the reader, only its opens there count
            return
        try:
            done = action == "pass" or self.act(action, path, link, kind)
        except OSError:
            done = False
        if done:
            queue.pop(0)
            log(kind=kind, move=action, at=at, path=path)

    def held(self, msg):
        """A call of the writer's, the writer held right after it."""
        log(held=msg["call"], paths=msg["paths"], result=msg["result"])
        self.unflip()  # what it flipped lasts until the writer's next call
        self.take_in()
        paths = msg["paths"]
        if paths:
            self.occasion("after-" + FAMILIES[msg["call"]], paths[-1], paths[0])

    # -- before the write

    def prepare(self, step):
        op = step[0]
        if op == "mkdir":
            self.make("folder", step[1], mode=step[2])
        elif op == "symlink":  # a link of its own at step[2] to step[1]
            self.make("symlink", step[2], to=step[1])
        elif op == "file":
            self.make("file", step[1], mode=step[2])
        elif op in ("pipe", "quiet-pipe", "device"):
            self.make(op, step[1])
        elif op == "pipe-at-2":
            self.make("pipe", step[1], at2=True)
        elif op == "forge":
            log(forged=self.forge(step[1], step[2]))
        elif op == "leftover":
            # a leftover of a killed write of root's moved away, root's other entry given its name
            for name in sorted(os.listdir(step[1])):
                path = os.path.join(step[1], name)
                if name.startswith(".~n.") and os.path.isdir(path) and not os.path.islink(path):
                    self.put_other(path)
                    break
        log(prepared=step)

    def prepare_all(self, steps):
        for step in steps:
            try:
                self.prepare(step)
            except OSError as e:
                log(prepared=step, error=e.errno)

    # -- watching

    def watch(self, steps):
        """What comes after root's own data, then the watch of the plan's folders."""
        self.prepare_all(steps)
        for folder in self.plan["watch"]:
            self.follow(folder, first=True)

    def follow(self, folder, first=False):
        """Watches folder and every folder below it; what is already there counts as new unless first."""
        found = []
        wd = libc.inotify_add_watch(self.fd, os.fsencode(folder), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) \
            if self.fd >= 0 else -1
        if wd >= 0:
            self.watched[wd] = folder
        else:
            self.unwatched[folder] = set()
        try:
            names = os.listdir(folder)
        except OSError:
            return found
        for name in names:
            path = os.path.join(folder, name)
            if folder in self.unwatched:
                self.unwatched[folder].add(path)
            if not first:
                found.append(path)
            if os.path.isdir(path) and not os.path.islink(path):
                found += self.follow(path, first)
        return found

    def appeared(self):
        """The paths that appeared since the last call, from inotify, else by looking."""
        new = []
        if self.fd >= 0 and select.select([self.fd], [], [], 0)[0]:
            data = os.read(self.fd, 1 << 16)
            while data:
                wd, mask, _, size = struct.unpack_from("iIII", data)
                name = data[16:16 + size].rstrip(b"\0")
                data = data[16 + size:]
                if wd in self.pipes and mask & IN_OPEN:
                    log(opened=self.pipes[wd])
                elif wd in self.watched and name:
                    new.append(os.path.join(self.watched[wd], os.fsdecode(name)))
        for folder in list(self.unwatched):
            try:
                names = os.listdir(folder)
            except OSError:
                continue
            for name in names:
                path = os.path.join(folder, name)
                if path not in self.unwatched[folder]:
                    self.unwatched[folder].add(path)
                    new.append(path)
        return new

    def take_in(self):
        """Acts on what appeared: one occasion of kind "appear" each."""
        queue = self.appeared()
        while queue:
            path = queue.pop(0)
            try:
                key = (path, os.lstat(path).st_ino)
            except OSError:
                key = (path, None)
            if path in self.made or key in self.seen or path in self.renamed:
                self.renamed.discard(path)
                continue
            self.seen.add(key)
            if os.path.isdir(path) and not os.path.islink(path):
                queue += self.follow(path)
            self.occasion("appear", path)

    # -- after the write

    def tamper(self, t):
        """The folder named after the dataset in secondary storage swapped for
        one of its own whose extents folder leads to another dataset's
        extents of root's."""
        folder = t["folder"]
        fake = self.spare(os.path.dirname(folder))
        os.mkdir(fake, 0o755)
        os.symlink(t["to"], os.path.join(fake, t["name"]))
        rename2(fake, folder, EXCHANGE)
        log(tampered=folder, to=t["to"])

    def stop(self):
        """No more moves: what it flipped back, and what its pipes took."""
        self.take_in()
        self.unflip()
        self.acting = False
        with lock:
            for path, n in fifos.values():
                if n:
                    log(fed=path, bytes=n)
            for taken in fifos.values():
                taken[1] = 0

    def end(self):
        self.take_in()  # what is left of this example's events
        with lock:
            for f in list(fifos):
                os.close(f)
            fifos.clear()
        os.dup2(ERR, 2)  # its pipe there, if any, goes


def drain():
    buf = bytearray(1 << 16)
    while True:
        with lock:
            for f, taken in fifos.items():
                try:
                    while True:
                        n = os.readv(f, [buf])
                        if not n:
                            break
                        taken[1] += n
                except OSError:
                    pass
        threading.Event().wait(0.01)


NOTIFY = libc.inotify_init1(os.O_CLOEXEC)
threading.Thread(target=drain, daemon=True).start()
held, said = os.fdopen(int(sys.argv[1]), "r"), os.fdopen(int(sys.argv[2]), "w")
example = None
said.write("ok\n")
said.flush()
while True:
    watching = [held] + ([example.fd] if example is not None and example.fd >= 0 else [])
    ready = select.select(watching, [], [], 0.05 if example is not None and example.unwatched else None)[0]
    if example is not None and example.fd >= 0 and (example.fd in ready or example.unwatched):
        example.take_in()
    if held not in ready:
        continue
    line = held.readline()
    if not line:
        break
    msg = json.loads(line)
    op = msg.get("op")
    answer = "ok"
    try:
        if op == "plan":
            signal.alarm(900)  # not caught: a neighbour that its test lost ends by itself
            example = Example(msg["plan"])
        elif op == "watch":
            example.watch(msg["prepare"])
        elif op == "stop":
            example.stop()
        elif op == "read":  # root's reader runs: its occasions, with moves of kind "read"
            example.take_in()
            example.moves["read"] = [list(m) for m in msg["moves"]]
            example.plan["flips"] = msg["flips"]
            example.plan["fakes"] = msg["fakes"]
            example.acting = example.reading = True
        elif op == "tamper":
            try:
                example.tamper(msg)
            except OSError as e:
                log(tampered=msg["folder"], error=e.errno)
        elif op == "end":
            example.end()
            example = None
        else:
            example.held(msg)
    except Exception:  # said, and the test stops: a neighbour that cannot act finds nothing
        log(failed=op or msg.get("call"), error=traceback.format_exc())
        answer = "no"
    said.write(answer + "\n")
    said.flush()
