#!/usr/bin/env python3
"""A hotfix update over a slow link: fetchwell-cli update against the full
pipeline of standard tools, in bytes moved and in time.

Makes three builds of bench/update's seeded tree (builds.py): the installed
base, a hotfix with 3 % of its files changed and a few added, and a build in
which everything changed. They are published as successive builds of one
repository (fetchwell-repo-server publish, signed, with the release manifest)
and served inside a network namespace of the benchmark's own by the
repository server and by nginx with the reference configuration. The
namespace's loopback is shaped to --rate Mbit/s with a token bucket, then
left plain. Cases, each against each server on each link:

  hotfix-cached   base -> hotfix, the base package in Fetchwell's download cache
  hotfix-empty    base -> hotfix, the download cache emptied
  everything      base -> everything (the base package cached)

Fetchwell's side: fetchwell-cli update --build NAME --yes over a folder it
installed itself (untimed) from the same server. The peer: curl the MD5
answer and the whole package, md5sum -c, a bsdtar stored-zip backup synced to
disk, bsdtar -xf over the tree and a sync (as bench/update/run.py). Rounds
are interleaved (Fetchwell, peer, Fetchwell ...); every run's tree is
compared with the build's own tree afterwards. Bytes moved are the
namespace's loopback counters over the run. Prints min / median / max of
each side and of the ratio Fetchwell / peer taken pair by pair, and the
goals beside them:

  bytes    a hotfix moves at most 1.3 x the compressed size of its changed
           and added entries (read from the zips) + 2 MB
  time     a hotfix takes at most 0.3 x the full pipeline at 200 Mbit/s
           (moonshot 0.15 x); everything-changed is no slower than it,
           shaped and plain

Usage: bench/hotfix/run.py [--build DIR] [--work DIR] [--rounds N] [--rate MBIT]
           [--links shaped,plain] [--servers repo,nginx] [--cases a,b] [--quick]
Needs root (a network namespace, tc), nginx, curl, bsdtar, md5sum, zip and
/usr/bin/time. The work folder keeps the builds between calls (about 3 GB at
full scale, 8 GB while running); remove it when done. MB are 10^6 bytes.
"""
import argparse
import filecmp
import importlib.util
import os
import shutil
import stat
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import builds  # noqa: E402
import netns  # noqa: E402
import servers  # noqa: E402

# The whole-update benchmark's helpers (running, removing, memory pressure,
# page cache, spreads), loaded under another name: both scripts are run.py.
_spec = importlib.util.spec_from_file_location(
    "update_run", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update", "run.py"))
update_run = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(update_run)
run, remove, pressure, pretouch, spread = (
    update_run.run, update_run.remove, update_run.pressure, update_run.pretouch, update_run.spread)

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MAIN_FOLDER = "Quarrix/app/V12/main"
PACKAGES = {
    "base": "Quarrix_20270101.zip",
    "hotfix": "Quarrix_20270115_hotfix_1.zip",
    "everything": "Quarrix_20270201.zip",
}
UPDATER_NAME = "Fetchwell_20261216.zip"
ALL_CASES = ["hotfix-cached", "hotfix-empty", "everything"]
TARGET_BUILD = {"hotfix-cached": "hotfix", "hotfix-empty": "hotfix", "everything": "everything"}
MB = 1000 * 1000
# Written by Fetchwell beside what the package holds; the peer has neither.
FETCHWELL_OWN = {".fetchwell-installed", "Fetchwell"}


def same_tree(expected, actual, ignore):
    """None when actual holds exactly expected's files (names, modes, bytes) plus the
    ignored names at its top; else the first difference."""
    want = set(builds.files_below(expected))
    have = set(p for p in builds.files_below(actual) if p not in ignore)
    if want != have:
        extra, missing = sorted(have - want)[:3], sorted(want - have)[:3]
        return "files differ: extra %s, missing %s" % (extra, missing)
    for relative in sorted(want):
        a, b = os.path.join(expected, relative), os.path.join(actual, relative)
        if os.stat(a).st_mode & 0o777 != os.stat(b).st_mode & 0o777:
            return "mode of %s differs" % relative
        if not filecmp.cmp(a, b, shallow=False):
            return "content of %s differs" % relative
    return None


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.build = os.path.abspath(args.build)
        self.trees = os.path.join(self.work, "trees")
        self.www = os.path.join(self.work, "www", "ApplicationUpdate")
        self.bin = os.path.join(self.work, "bin")
        self.keys = os.path.join(self.work, "keys")
        self.run_dir = os.path.join(self.work, "run")
        self.namespace = netns.Namespace("fwbench-%d" % os.getpid())
        self.tls = None
        self.servers = {}
        self.changed = {}  # build -> (changed entries, entries, their compressed bytes), against base
        self.base_cached = {}  # server -> (the base package's place in the cache, a copy of it)

    def tree(self, build):
        return os.path.join(self.trees, build)

    def package(self, build):
        return os.path.join(self.www, MAIN_FOLDER, PACKAGES[build])

    # --- inputs ---

    def make_inputs(self):
        stamp = os.path.join(self.work, "inputs.done")
        params = "seed=%d files=%d megabytes=%d share=%.3f added=%d\n" % (
            self.args.seed, self.args.files, self.args.megabytes, self.args.changed_share, self.args.added)
        if not (os.path.exists(stamp) and open(stamp).read() == params):
            for path in (self.trees, os.path.dirname(self.www), stamp):
                remove(path)
            print("making the three builds and their packages (once per work folder) ...", flush=True)
            builds.make_base(self.tree("base"), self.args.seed, self.args.files, self.args.megabytes)
            builds.make_hotfix(self.tree("base"), self.tree("hotfix"), self.args.seed, self.args.changed_share,
                               self.args.added)
            builds.make_everything(self.tree("hotfix"), self.tree("everything"), self.args.seed)
            for build in PACKAGES:
                builds.zip_tree(self.tree(build), self.package(build))
            with open(stamp, "w") as f:
                f.write(params)
        for build in ("hotfix", "everything"):
            self.changed[build] = builds.changed_entries(self.package("base"), self.package(build))

    def install_programs(self):
        """fetchwell-cli and the window program it copies as the updater, stripped
        as the Debian package installs them; the window program is a stand-in
        script where this build has none (the copy is all that is timed of it)."""
        if not self.args.no_build:
            run(["nice", "-n", "15", "cmake", "--build", self.build, "-j2", "--target", "fetchwell-cli",
                 "fetchwell-repo-server"], stdout=subprocess.DEVNULL)
        remove(self.bin)
        os.makedirs(self.bin)
        run(["strip", "-o", os.path.join(self.bin, "fetchwell-cli"), self.tool("src/cli/fetchwell-cli")])
        window = self.tool("src/app/Fetchwell")
        updater = os.path.join(self.bin, "Fetchwell")
        if os.path.exists(window):
            run(["strip", "-o", updater, window])
        else:
            with open(updater, "w") as f:
                f.write("#!/bin/sh\n# Benchmark stand-in for the window program.\nexit 0\n")
            os.chmod(updater, 0o755)

    def tool(self, relative):
        return os.path.join(self.build, relative)

    def publish(self):
        """The updater package beside the builds (the server check asks for it),
        a signing key of the benchmark's own, and a signed publish."""
        folder = os.path.join(self.www, "Fetchwell")
        remove(folder)
        os.makedirs(folder)
        run(["zip", "-q", "-X", os.path.join(folder, UPDATER_NAME), "Fetchwell"], cwd=self.bin)
        if not os.path.exists(os.path.join(self.keys, "release.key")):
            os.makedirs(self.keys, mode=0o700, exist_ok=True)
            run([self.tool("tools/repo_server/fetchwell-repo-server"), "keygen", "--unencrypted", "--public-key",
                 os.path.join(self.keys, "release.pub"), "--secret-key", os.path.join(self.keys, "release.key")],
                stdout=subprocess.DEVNULL)
        run([self.tool("tools/repo_server/fetchwell-repo-server"), "publish", "--root", self.www, "--signing-key",
             os.path.join(self.keys, "release.key")], stdout=subprocess.DEVNULL)
        # nginx's workers run as nobody: what they serve must be readable by anybody.
        run(["chmod", "-R", "a+rX", os.path.dirname(self.www)])

    def start_servers(self):
        self.tls = servers.make_test_ca(os.path.join(self.work, "tls"))
        for name in self.args.servers:
            if name == "repo":
                self.servers[name] = servers.start_repo_server(
                    self.namespace, self.tool("tools/repo_server/fetchwell-repo-server"), self.www, self.tls,
                    self.work)
            else:
                self.servers[name] = servers.start_nginx(self.namespace, self.www,
                                                         os.path.join(REPO, "deploy", "nginx"), self.tls, self.work)

    def stop_servers(self):
        for server in self.servers.values():
            server.stop()

    # --- Fetchwell's side ---

    def home(self, server):
        return os.path.join(self.run_dir, "fetchwell-home-" + server)

    def env(self, home):
        return dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"),
                    XDG_STATE_HOME=os.path.join(home, "state"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                    SSL_CERT_FILE=self.tls[0])

    def downloads(self, server):
        return os.path.join(self.home(server), "cache", "FetchwellV2", "downloads")

    def cached_files(self, server, build):
        found = []
        for folder, _, names in os.walk(self.downloads(server)):
            found += [os.path.join(folder, n) for n in names if n.startswith(PACKAGES[build][:-len(".zip")])]
        return found

    def cli(self, server, command, target, build):
        product = ["--product", "Quarrix"] if command == "install" else []
        return [
            os.path.join(self.bin, "fetchwell-cli"), command, "--prog-path", target, "--server",
            self.servers[server].url, "--trusted-key", os.path.join(self.keys, "release.pub"), "--build",
            PACKAGES[build], "--yes"] + product

    def install_base(self, server, target):
        """The base build installed by Fetchwell itself, so that its own record of the
        installation is there; from the cached package when there is one."""
        remove(target)
        remove(target + "-Backup")
        process = subprocess.run(self.namespace.prefix() + self.cli(server, "install", target, "base"),
                                 env=self.env(self.home(server)),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if process.returncode != 0:
            sys.exit("installing the base build failed (%d):\n%s" % (process.returncode,
                                                                    process.stdout.decode(errors="replace")))

    def seed_cache(self, server):
        """Once per server, over the plain link: the base package into the cache,
        and a copy of it to put back after a case that empties the cache."""
        self.namespace.shape(None)
        self.install_base(server, os.path.join(self.run_dir, "fetchwell", "Quarrix"))
        cached = self.cached_files(server, "base")
        if len(cached) != 1:
            sys.exit("expected the base package in the download cache, found %s" % cached)
        self.base_cached[server] = (cached[0], os.path.join(self.run_dir, "base-cached-" + server + ".zip"))
        shutil.copy2(cached[0], self.base_cached[server][1])

    def fetchwell_side(self, server, case):
        target = os.path.join(self.run_dir, "fetchwell", "Quarrix")
        build = TARGET_BUILD[case]

        def prepare():
            for other in ("hotfix", "everything"):
                for path in self.cached_files(server, other):
                    os.unlink(path)
            place, copy = self.base_cached[server]
            if not os.path.exists(place):
                os.makedirs(os.path.dirname(place), exist_ok=True)
                shutil.copy2(copy, place)
            self.install_base(server, target)
            if case == "hotfix-empty":
                remove(self.downloads(server))
            pretouch(self.package(build), target)

        return prepare, self.cli(server, "update", target, build), self.env(self.home(server)), target

    # --- the peer ---

    def peer_side(self, server, case):
        target = os.path.join(self.run_dir, "peer", "Quarrix")
        scratch = os.path.join(self.run_dir, "peer-download")
        build = TARGET_BUILD[case]
        path = MAIN_FOLDER + "/" + PACKAGES[build]
        url = self.servers[server].url

        def prepare():
            remove(target)
            remove(target + "-Backup")
            remove(scratch)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            run(["cp", "-a", self.tree("base"), target])
            pretouch(self.package(build), target)

        script = """set -e
mkdir -p "$4"
curl -sS --cacert "$1" -o "$4/md5.txt" "$2"
curl -sS --cacert "$1" -o "$4/package.zip" "$3"
echo "$(cat "$4/md5.txt")  $4/package.zip" | md5sum -c --quiet
mkdir -p "$5-Backup"
(cd "$5" && bsdtar --format zip --options zip:compression=store -cf "$5-Backup/backup.zip" .)
sync "$5-Backup/backup.zip"
bsdtar -xf "$4/package.zip" -C "$5"
sync -f "$5"
"""
        command = [
            "sh", "-c", script, "peer", self.tls[0], url + "filemd5.php?FilePath=/ApplicationUpdate/" + path,
            url + "ApplicationUpdate/" + path, scratch, target]
        return prepare, command, None, target

    # --- measuring ---

    def timed(self, command, env):
        """Runs command inside the namespace: wall seconds, peak resident KiB (GNU
        time: the whole command, children included) and the bytes the
        namespace's loopback moved meanwhile."""
        figures = os.path.join(self.work, "time.out")
        before = self.namespace.bytes_moved()
        start = time.perf_counter()
        process = subprocess.run(self.namespace.prefix() + ["/usr/bin/time", "-f", "%M", "-o", figures] + command,
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seconds = time.perf_counter() - start
        moved = self.namespace.bytes_moved() - before
        if process.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (process.returncode, " ".join(command),
                                               process.stdout.decode(errors="replace")[-4000:]))
        with open(figures) as f:
            peak_kib = int(f.read().split()[-1])
        self.last_output = process.stdout.decode(errors="replace")
        return seconds, moved, peak_kib

    def measure(self, server, case):
        results = {"fetchwell": [], "peer": []}
        for _ in range(self.args.rounds):
            for side in ("fetchwell", "peer"):
                maker = self.fetchwell_side if side == "fetchwell" else self.peer_side
                prepare, command, env, target = maker(server, case)
                prepare()
                os.sync()
                if not self.args.no_pressure:
                    pressure(self.work)
                results[side].append(self.timed(command, env))
                if side == "fetchwell":
                    # Fetchwell's own log of the last round: which path it took, and why.
                    with open(os.path.join(self.work, "fetchwell-%s-%s.log" % (server, case)), "w") as f:
                        f.write(self.last_output)
                    fallback = [line.strip() for line in self.last_output.splitlines()
                                if "Downloading the whole package" in line]
                    if fallback and case != "everything":
                        sys.exit("%s, %s: Fetchwell fell back to the whole download: %s" % (server, case, fallback[0]))
                difference = same_tree(self.tree(TARGET_BUILD[case]), target,
                                       FETCHWELL_OWN if side == "fetchwell" else set())
                if difference:
                    sys.exit("%s, %s, %s: the installed tree is not the build's: %s" % (server, case, side, difference))
        return results


def prepare_work_folder(work):
    """The work folder, made if missing. This runs as root and the default lies
    in the shared temporary folder: a folder someone else made or can write
    to there could lead the writes and deletions below anywhere, so it is
    refused. nginx's workers (nobody) must be able to enter it."""
    os.makedirs(os.path.dirname(work), exist_ok=True)
    try:
        os.mkdir(work, 0o755)
    except FileExistsError:
        pass
    info = os.lstat(work)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid() or info.st_mode & 0o022:
        sys.exit("%s is not a folder of this user's that only this user can write to; "
                 "remove it or choose another --work" % work)
    os.chmod(work, 0o755)
    path = os.path.dirname(work)
    while path != "/":
        if not os.stat(path).st_mode & 0o001:
            sys.exit("nginx's workers run as nobody and cannot enter %s: choose a --work they can reach" % path)
        path = os.path.dirname(path)


def verdict(value, limit):
    return "met" if value <= limit else "NOT met"


def report(bench, link, server, case, results):
    fw, peer = results["fetchwell"], results["peer"]
    time_ratios = [a[0] / b[0] for a, b in zip(fw, peer)]
    byte_ratios = [a[1] / b[1] for a, b in zip(fw, peer)]
    label = "%dM" % bench.args.rate if link == "shaped" else link
    print("%-6s %-5s %-13s time  fetchwell %s s   peer %s s   ratio %s" % (
        label, server, case, spread([r[0] for r in fw], "%.2f"), spread([r[0] for r in peer], "%.2f"),
        spread(time_ratios, "%.3f")))
    print("%-6s %-5s %-13s bytes fetchwell %s MB   peer %s MB   ratio %s   peak RSS %.0f / %.0f MB" % (
        "", "", "", spread([r[1] / MB for r in fw], "%.1f"), spread([r[1] / MB for r in peer], "%.1f"),
        spread(byte_ratios, "%.3f"), max(r[2] for r in fw) / 1024, max(r[2] for r in peer) / 1024))
    median_ratio = statistics.median(time_ratios)
    if case.startswith("hotfix"):
        count, entries, compressed = bench.changed["hotfix"]
        limit = 1.3 * compressed + 2 * MB
        moved = statistics.median(r[1] for r in fw)
        print("%27s goal: bytes <= 1.3 x %.1f MB (%d of %d entries changed or added) + 2 MB = %.1f MB: "
              "%.1f MB, %s" % ("", compressed / MB, count, entries, limit / MB, moved / MB, verdict(moved, limit)))
        if link == "shaped" and bench.args.rate == 200:
            print("%27s goal: time <= 0.3 x full pipeline (moonshot 0.15): %.3f, %s%s" % (
                "", median_ratio, verdict(median_ratio, 0.3), " (moonshot met)" if median_ratio <= 0.15 else ""))
    elif link == "plain" or bench.args.rate == 200:
        print("%27s goal: time <= 1.0 x full pipeline: %.3f, %s" % ("", median_ratio, verdict(median_ratio, 1.0)))
    sys.stdout.flush()


def parse_list(text, known, what):
    chosen = [c for c in text.split(",") if c]
    unknown = set(chosen) - set(known)
    if unknown:
        sys.exit("unknown %s: %s (known: %s)" % (what, ", ".join(sorted(unknown)), ", ".join(known)))
    return chosen


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(REPO, "build", "default"))
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "fw-hotfix-bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rate", type=int, default=200, help="Mbit/s of the shaped link (default 200)")
    parser.add_argument("--links", default="shaped,plain")
    parser.add_argument("--servers", default="repo,nginx")
    parser.add_argument("--cases", default=",".join(ALL_CASES))
    parser.add_argument("--seed", type=int, default=20270101)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--megabytes", type=int, default=630)
    parser.add_argument("--changed-share", type=float, default=0.03, help="share of files the hotfix changes")
    parser.add_argument("--added", type=int, default=5, help="files the hotfix adds")
    parser.add_argument("--quick", action="store_true",
                        help="a small tree (300 files, 40 MB), one round, no memory pressure: proves the harness")
    parser.add_argument("--no-pressure", action="store_true", help="skip the 1.5 GB write before each run")
    parser.add_argument("--no-build", action="store_true", help="use the programs as they are")
    args = parser.parse_args()
    if args.quick:
        args.files, args.megabytes, args.rounds, args.no_pressure = 300, 40, 1, True
        if args.work == parser.get_default("work"):
            args.work += "-quick"
    if args.rate <= 0 or args.rounds <= 0:
        sys.exit("--rate and --rounds must be positive")
    args.links = parse_list(args.links, ["shaped", "plain"], "links")
    args.servers = parse_list(args.servers, ["repo", "nginx"], "servers")
    cases = parse_list(args.cases, ALL_CASES, "cases")
    if os.geteuid() != 0:
        sys.exit("run as root: the benchmark makes a network namespace and shapes its loopback")
    for program in ("curl", "bsdtar", "md5sum", "zip", "strip", "openssl", "tc", "ip", "/usr/bin/time"):
        if not shutil.which(program):
            sys.exit("%s is needed (bsdtar: Debian's libarchive-tools, /usr/bin/time: time)" % program)

    bench = Bench(args)
    prepare_work_folder(bench.work)
    bench.install_programs()
    bench.make_inputs()
    bench.publish()
    remove(bench.run_dir)
    os.makedirs(bench.run_dir)
    bench.namespace.create()
    try:
        bench.start_servers()
        for server in args.servers:
            bench.seed_cache(server)
        sizes = ", ".join("%s %.0f MB" % (b, os.path.getsize(bench.package(b)) / MB) for b in PACKAGES)
        print("packages: %s; tree %d files; %d interleaved rounds; load average %.1f %.1f %.1f" % (
            sizes, args.files, args.rounds, *os.getloadavg()))
        for build in ("hotfix", "everything"):
            count, entries, compressed = bench.changed[build]
            print("%s against base: %d of %d entries changed or added, %.1f MB compressed" % (
                build, count, entries, compressed / MB))
        sys.stdout.flush()
        for link in args.links:
            bench.namespace.shape(args.rate if link == "shaped" else None)
            print("link %s: %s" % (link, bench.namespace.qdisc()), flush=True)
            for server in args.servers:
                for case in cases:
                    report(bench, link, server, case, bench.measure(server, case))
        print("load average afterwards %.1f %.1f %.1f" % os.getloadavg())
    finally:
        bench.stop_servers()
        bench.namespace.delete()
        remove(bench.run_dir)


if __name__ == "__main__":
    main()
